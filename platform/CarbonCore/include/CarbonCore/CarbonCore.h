// SPDX-License-Identifier: Apache-2.0
// The whole of CarbonCore: the File and Memory Managers and their status codes.
#pragma once
#include <CarbonCore/Aliases.h>
#include <CarbonCore/Files.h>
#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacMemory.h>
#include <CarbonCore/MacTypes.h>
