#include "ClientServices.h"
