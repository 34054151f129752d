#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    QWidget w;
    w.show();
    return app.exec();
}
