// The tables of a "HalvoQuery" reply: its rows are the nodes
// "//MethodResponse/UvoResult/xml/rs:data/z:row", each carrying its values as attributes.
#pragma once

#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

// Fills the rows x columns table of texts (VT_ARRAY | VT_BSTR, dimension 1 the column) and the list
// of column names from the reply's rows. The first row's attributes name the columns, in their
// order; an attribute that only a later row carries adds a column at the end, so no value is lost.
// Every value is placed by its attribute's name: a row that lacks an attribute has a null cell
// there. Both VARIANTs are emptied first and stay empty when there is no row.
//
// The rows are read in place: one walk of the rows' attributes finds the columns and notes each
// value's place in the text, then every value goes from there into its cell (no name is built per
// cell). The cells' strings are made in one block of memory (see BstrBlock.h): each is a BSTR freed
// like any other, and the block's memory goes back with its last string.
//
// A table of more cells (rows x columns) than MaxTableCells() (ServerResponseParser.h) is refused as soon as the walk finds
// the column that passes the bound, before any cell is made: the "Server Error!" box says why and
// _com_error(E_FAIL) is raised, both VARIANTs left empty.
void ReadQueryTable(const CServerResponseParser& parser, VARIANT* table, VARIANT* columnNames);

}  // namespace hubrelay
