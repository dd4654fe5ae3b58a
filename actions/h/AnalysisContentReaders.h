// The action manager's content readers offered to the reports' analysis
// runs (AnalysisContentPort): the parts walk of ActionContentFiller, the
// group header read of ReadActionGroup and the group member lookup.
#pragma once

// Makes them AnalysisContentPort::installed.
void InstallAnalysisContentReaders();
