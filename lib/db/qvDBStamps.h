// Record stamps of the platform's tables.
//
// Tables of the maker's platform carry housekeeping columns with fixed
// names: _id (a GUID text), _df (deleted flag), _cd (created), _ord (order),
// _md (modified), _rmd (modified as a day number), _name and _py (its
// pinyin initials). A platform query (CreatePlatformQuery) stamps them on
// every new row and before every post. Fields are found ignoring case; a
// dataset without one of them is left alone for it.
#pragma once

class TqvDataSet;

// New row: _id a new GUID, _df "F", _cd now, _ord 0 when null.
void SetNewRecordStamps(TqvDataSet& dataSet);
// Before a post: _id, _cd and _df filled when their text is empty; _md now
// and _rmd now as a day number, always.
void SetPostStamps(TqvDataSet& dataSet);
// Before a post: _py from _name's pinyin initials when _py is null.
void SetPinyinField(TqvDataSet& dataSet);
