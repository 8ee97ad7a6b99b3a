#include "app/MainForm_U.h"

// Database and table choice, the grid and the record status. Wired now,
// filled in with the browsing work.

void TMainForm_F::ComboBoxDBClick() {}

void TMainForm_F::ComboBoxDBChange() {}

void TMainForm_F::ComboBoxTBClick() {}

void TMainForm_F::ComboBoxTBChange() {}

void TMainForm_F::KoGridTitleClick(int) {}

void TMainForm_F::KoQueryAfterOpen() {}

void TMainForm_F::KoQueryAfterClose() {}

void TMainForm_F::KoQueryAfterScroll() {}
