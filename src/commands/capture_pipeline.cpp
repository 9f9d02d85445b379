#include "commands/capture_pipeline.h"
