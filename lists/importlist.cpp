#include "importlist.h"
