// A sort header, which may include format's.
#include "low.h"
