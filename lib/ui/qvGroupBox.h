// TqvGroupBox: the program's group box (a titled frame around controls).
#pragma once

#include <QGroupBox>

class TqvGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
};
