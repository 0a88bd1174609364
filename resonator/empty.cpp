/* A module needs one source of its own; everything comes from the archives. */
