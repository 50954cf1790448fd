// Placeholder until the session and alias configuration land.
#include "bde/Engine.h"
