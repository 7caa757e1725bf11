// A header outside every layer: the layer check must refuse it.
#include "low.h"
