#pragma once
// The readers and renderers behind logtext.h, for fuzzing and benchmarks
// that compare them with each other or time one alone.  The tool itself
// uses logtext.h only.

#include "cli-cmd-mm/logtext/line_renderer.h"   // IWYU pragma: export
#include "cli-cmd-mm/logtext/logtext.h"         // IWYU pragma: export
#include "cli-cmd-mm/logtext/reading.h"         // IWYU pragma: export
#include "cli-cmd-mm/logtext/response_check.h"  // IWYU pragma: export
#include "cli-cmd-mm/logtext/text_form.h"       // IWYU pragma: export
