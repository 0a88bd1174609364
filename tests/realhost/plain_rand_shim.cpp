// Preloaded into a Pd, this makes it look like a Pd built for several
// instances (which exports pdinstance_new): the plug-ins then draw every
// dither with a rand() call of its own, as they do there. Pd never calls it.
extern "C" __attribute__((visibility("default"))) void *pdinstance_new(void)
{
    return nullptr;
}
