#pragma once

// Whether standard error is an interactive terminal, where progress is one
// line rewritten in place, rather than a file or a pipe.
bool standardErrorIsTerminal();
