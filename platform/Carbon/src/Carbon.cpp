// SPDX-License-Identifier: Apache-2.0
// Carbon is an umbrella: everything it offers comes from the frameworks it gathers, which this
// library names as its needed libraries. It has no code of its own.
#include <Carbon/Carbon.h>
