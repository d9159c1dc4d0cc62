// SPDX-License-Identifier: Apache-2.0
// The Carbon application event loop.
//
// RunApplicationEventLoop runs the calling thread's CoreFoundation run loop in the default mode,
// so the sources scheduled there (Mach ports, disk arbitration sessions) are served while it
// runs; the thread sleeps in the run loop's wait and uses no processor time otherwise. It
// returns only when QuitApplicationEventLoop ends it; a CFRunLoopStop from elsewhere does not.
//
// QuitApplicationEventLoop may be called from any thread, and from a source's callback inside
// the loop. Each call is one quit request:
// - while loops run, it ends the innermost run on every thread that runs one (a run started
//   from a callback inside another is innermost; a second request then ends the outer run);
// - while none runs, it is kept, and the next RunApplicationEventLoop on any thread returns at
//   once, taking it (further requests made meanwhile count as that one).
// The loop touches no signal disposition or mask: inside a JVM, the JVM's own handling of
// SIGTERM and System.exit end the process while a thread waits here.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void RunApplicationEventLoop(void);
void QuitApplicationEventLoop(void);

#ifdef __cplusplus
}
#endif
