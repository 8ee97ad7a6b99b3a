#include "app/Application.h"
#include "app/MainForm_U.h"

int main(int argc, char *argv[])
{
    DorvaneApplication app(argc, argv);
    TMainForm_F window;
    window.show();
    return app.exec();
}
