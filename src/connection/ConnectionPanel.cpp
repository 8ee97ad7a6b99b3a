#include "app/MainForm_U.h"

// Connecting and disconnecting. The panel's behaviour arrives with the
// connection work; until then the handlers are wired but do nothing.

void TMainForm_F::BitBtnImportClick() {}

void TMainForm_F::EditHostChange() {}

void TMainForm_F::EditPortKeyPress(QChar &) {}

void TMainForm_F::KoConnectionBeforeConnect() {}

void TMainForm_F::KoConnectionAfterConnect() {}

void TMainForm_F::KoConnectionAfterDisconnect() {}

void TMainForm_F::FormCloseQuery(bool &) {}
