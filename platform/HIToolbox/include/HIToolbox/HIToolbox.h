// SPDX-License-Identifier: Apache-2.0
// The human interface toolbox as a whole: for now, its event manager.
#pragma once
#include <HIToolbox/CarbonEvents.h>
