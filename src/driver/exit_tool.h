// The tool's single way out, so that every end releases the copy buffer and
// flushes what was written to the standard streams.
#pragma once

// Ends the process with `status`: 0 after a successful run or a declined
// prompt, -1 (255 to the shell) after an error.
[[noreturn]] void exitTool(int status);
