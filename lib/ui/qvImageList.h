// TqvImageList: images of one size, reachable by index and by name.
//
// The first image list created becomes the program-wide default
// (DefaultImageList) until it is destroyed; windows take shared glyphs from it.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <map>
#include <vector>

class TqvImageList {
 public:
  explicit TqvImageList(QSize imageSize = QSize(16, 16));
  ~TqvImageList();
  TqvImageList(const TqvImageList&) = delete;
  TqvImageList& operator=(const TqvImageList&) = delete;

  // Adds an image (scaled to the list's size when it differs) under `name`
  // (may be empty; a name already present moves to the new image) and
  // returns its index.
  int Add(const QPixmap& image, const QString& name = {});
  int Count() const { return static_cast<int>(FImages.size()); }
  QSize ImageSize() const { return FImageSize; }
  // The image at `index`; a null pixmap outside 0..Count()-1.
  QPixmap Image(int index) const;
  // The index of the image of that name, -1 when none.
  int IndexOf(const QString& name) const;
  // The names, sorted.
  std::vector<QString> Names() const;

 private:
  QSize FImageSize;
  std::vector<QPixmap> FImages;
  std::map<QString, int> FNames;
};

// The first image list created and still alive; null when none.
TqvImageList* DefaultImageList();
