#include "lib/edit_epoch.h"
