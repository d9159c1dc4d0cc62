// SPDX-License-Identifier: Apache-2.0
// Foundation as a whole.
#pragma once
#include <Foundation/FoundationExport.h>
#include <Foundation/NSBundle.h>
#include <Foundation/QuintaverTrace.h>
