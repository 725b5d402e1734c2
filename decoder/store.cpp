#include "decoder/global.h"
