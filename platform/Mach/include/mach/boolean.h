// SPDX-License-Identifier: Apache-2.0
// The kernel's truth value.
#pragma once

typedef int boolean_t;
