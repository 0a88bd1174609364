/* When the engine's outputs are the literal protocol's (tap/tap_reference.h)
   bit for bit, and the test that holds each condition to it.

   Promise: every output sample, every mode state (x, v, f) written back to
   the records, the striker's state and the contact's carried force that is
   not a NaN has the very bits the literal protocol gives, signed zeros,
   denormals (where the host lets them through) and infinities included.
   Where the protocol gives a NaN, the engine gives a NaN at that sample and
   in that state, but its sign and payload are not promised: with two NaN
   operands an x86 add or multiply returns the first one's, and the
   compiler may swap the operands of a commutative operation (measured: 2
   of 48 time-parallel cases, hardtap_res~, portable build, gave nan for
   -nan). The tests compare with the one tap_test::same_bits of
   tests/tap_fixture.h, which says exactly this.

   The conditions:

   1. Ordered sums. Every read (the contact point's displacement and
      velocity, every outlet) is a float sum from +0 over the processed
      modes in ascending order, one add at a time; vector lanes hold
      different sums (serial_pass.h) or different samples (chunks.h), never
      parts of one sum, and the padding lanes of the last eight never
      enter a sum.
      Guarded by Equivalence.AudioPathMatchesTheLiteralProtocol and
      TimeParallel.PaddingLanesNeverEnterASum.

   2. Every product rounded before it is added: -ffp-contract=off on every
      file (CMakeLists.txt), no FMA, and the operand order of every product
      kept as resonator/sample_steps.h writes it.
      Guarded by Equivalence.* and TimeParallel.* natively, and under
      emulation on arm64 and armhf (tests/platforms/check-platforms.sh).

   3. No -ffast-math: it reassociates the sums and folds away the x * 0
      tests for NaN and infinity. Refused below at compile time.
      Guarded by the test fp_contract.fast_math_refused.

   4. Flush-to-zero and denormals-are-zero as the host sets them: the
      engine never changes the floating-point mode, and the reference runs
      under the same mode (the test host sets Pd's, tests/host/float_mode).
      Guarded by TimeParallel.InputsOfEveryKind (denormal inputs) and the
      real-host suites (same_output_tests).

   5. Dithers drawn in order: one rand() per sample and object, in sample
      order; a chunk draws its 16 ahead (chunks.h) and a failed chunk's
      later samples take the ones it drew. Nothing else in a perform
      routine may call rand(): a contact law that did would take a dither
      out of order. Guarded by TimeParallel.*, which compares the next
      rand() value after every block.

   6. The working copy follows the records: every handler that changes what
      it packs marks it (tap_records_to_change, tap/tap_object.h).
      Guarded by EngineStates.EveryHandlersChangeReachesTheOutput. */
#ifndef ENGINE_FP_CONTRACT_H
#define ENGINE_FP_CONTRACT_H

#ifdef __FAST_MATH__
#error "the audio engine must not be built with -ffast-math: it breaks the ordered sums and the NaN checks"
#endif

#endif
