// SecBase: nothing of its own yet beyond the shared status codes; the library's parts live in
// the files beside this one.
#include <Security/SecBase.h>
