#pragma once
// Tests and their fixtures reach into every layer and name its types and
// functions without qualifying them. Each layer's namespace makes the layers
// below it visible, so these three bring the whole program.

#include "app/layer.h"
#include "cli/layer.h"
#include "gui/layer.h"

using namespace quillmere::app;
using namespace quillmere::cli;
using namespace quillmere::gui;
