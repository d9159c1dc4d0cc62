// SPDX-License-Identifier: Apache-2.0
// The cached Java VM that the loop natives' platform callbacks attach through.
#include "OurJVM.h"

// One variable for the whole library: both loop natives write it with the same VM.
JavaVM* ourJVM = nullptr;
