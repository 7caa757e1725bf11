// A format header that reaches up into sort: the layer check must refuse it.
#include "high.h"
