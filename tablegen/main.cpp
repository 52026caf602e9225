#include <QApplication>

#include "wendrel_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  wendrel::TForm1 form;
  form.show();
  return app.exec();
}
