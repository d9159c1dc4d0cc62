// SPDX-License-Identifier: Apache-2.0
// Carbon: the umbrella of the frameworks it gathers that this tree builds.
#pragma once
#include <CarbonCore/CarbonCore.h>
#include <HIToolbox/HIToolbox.h>
