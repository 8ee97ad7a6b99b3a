#include "app/Application.h"
#include "app/MainForm_U.h"
#include "platform/Settings.h"

int main(int argc, char *argv[])
{
    DorvaneApplication app(argc, argv);
    settings::SetEnabled(true); // the program remembers; tests and benchmarks start blank
    TMainForm_F window;
    window.show();
    return app.exec();
}
