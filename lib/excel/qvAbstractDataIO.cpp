/*
 * Registers the abstract data classes and gives the repository its open/close switch and a default
 * GetTable that finds no table.
 */
#include "qvAbstractDataIO.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvAbstractDataRepository, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvAbstractDataItem, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvAbstractDataTable, TqvAbstractDataItem)

TqvAbstractDataRepository::~TqvAbstractDataRepository() = default;

void TqvAbstractDataRepository::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (value) DoOpen();
  else DoClose();
}

std::unique_ptr<TqvAbstractDataTable> TqvAbstractDataRepository::GetTable(const std::string&) { return nullptr; }
