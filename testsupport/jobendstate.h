#pragma once

#include <QString>

class AnalysisJob;

// What every finished run keeps to, whatever its input: it ends Done or
// Failed; a failed job has no map and no counts; counts and background have
// one size, and a map has that size. Empty when all hold, else the first
// rule that is broken. For the thread that ran the job, after the run.
QString brokenEndStateRule(const AnalysisJob& job);
