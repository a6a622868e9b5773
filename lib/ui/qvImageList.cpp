/*
 * Keeps images of one size in insertion order with a name-to-index map, and tracks a process-wide
 * default. The first list constructed registers itself, and a list clears the slot on destruction
 * only if it is still the default.
 */
#include "qvImageList.h"

namespace {
TqvImageList* gDefault = nullptr;
}

TqvImageList* DefaultImageList() { return gDefault; }

TqvImageList::TqvImageList(QSize imageSize) : FImageSize(imageSize) {
  if (!gDefault) gDefault = this;
}

TqvImageList::~TqvImageList() {
  if (gDefault == this) gDefault = nullptr;
}

int TqvImageList::Add(const QPixmap& image, const QString& name) {
  // Null pixmaps and ones already of the list's size are stored as given; others are stretched to
  // the size, ignoring aspect ratio.
  FImages.push_back(image.isNull() || image.size() == FImageSize
                        ? image
                        : image.scaled(FImageSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  const int index = Count() - 1;
  // A repeated name is repointed to the new index; the older image stays reachable by index only.
  if (!name.isEmpty()) FNames[name] = index;
  return index;
}

QPixmap TqvImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return {};
  return FImages[static_cast<size_t>(index)];
}

int TqvImageList::IndexOf(const QString& name) const {
  auto it = FNames.find(name);
  return it == FNames.end() ? -1 : it->second;
}

std::vector<QString> TqvImageList::Names() const {
  std::vector<QString> names;
  names.reserve(FNames.size());
  for (const auto& [name, index] : FNames) names.push_back(name);
  return names;
}
