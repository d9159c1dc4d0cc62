// SPDX-License-Identifier: Apache-2.0
// A process that waits, whatever its arguments say, until it is ended: a stand-in for a program
// whose command line says what it likes (copied under any name by the tests).
#include <unistd.h>

int main() {
    for (;;)
        pause();
}
