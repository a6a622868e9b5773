/*
 * Fills the housekeeping columns of a platform table's current row in three separate passes: one
 * for a new row, one before a post, and one for the pinyin column. Each pass touches only the
 * fields the dataset actually has.
 */
#include "qvDBStamps.h"

#include "qvDataSet.h"
#include "qvDateTime.h"
#include "qvUtils.h"

void SetNewRecordStamps(TqvDataSet& ds) {
  if (TqvField* f = ds.FindField("_id")) f->SetValue(TqvVariant(NewIdText()));
  if (TqvField* f = ds.FindField("_df")) f->SetValue(TqvVariant("F"));
  if (TqvField* f = ds.FindField("_cd")) f->SetValue(TqvVariant::FromDateTime(Now()));
  // _ord is only defaulted, never overwritten, so a value already set on the new row survives.
  if (TqvField* f = ds.FindField("_ord"))
    if (f->IsNull()) f->SetValue(TqvVariant(0));
}

void SetPostStamps(TqvDataSet& ds) {
  // Read once so that _cd, _md and _rmd stamped by the same post carry the same instant.
  TDateTime now = Now();
  if (TqvField* f = ds.FindField("_id"))
    if (f->AsString().empty()) f->SetValue(TqvVariant(NewIdText()));
  if (TqvField* f = ds.FindField("_cd"))
    if (f->AsString().empty()) f->SetValue(TqvVariant::FromDateTime(now));
  if (TqvField* f = ds.FindField("_df"))
    if (f->AsString().empty()) f->SetValue(TqvVariant("F"));
  if (TqvField* f = ds.FindField("_md")) f->SetValue(TqvVariant::FromDateTime(now));
  if (TqvField* f = ds.FindField("_rmd")) f->SetValue(TqvVariant(now));
}

void SetPinyinField(TqvDataSet& ds) {
  TqvField* name = ds.FindField("_name");
  TqvField* py = ds.FindField("_py");
  // _py is filled only while null, so a value typed by the user or set earlier is never replaced.
  if (name && py && py->IsNull()) py->SetValue(TqvVariant(PinyinAbbreviation(name->AsString(), 0)));
}
