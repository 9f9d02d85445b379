#include "commands/capture.h"
