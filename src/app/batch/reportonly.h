#pragma once

struct BatchOptions;

// --report-only, the batch program's second front end beside the run
// (batchrunner.h): the report of every map under the output folder from the
// records beside them, reading no video; the exit status (batchstatus.h).
int runReportOnly(const BatchOptions& options);
