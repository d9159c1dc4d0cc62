// Carbon: the umbrella of the frameworks it gathers that this tree builds.
#pragma once
#include <HIToolbox/HIToolbox.h>
