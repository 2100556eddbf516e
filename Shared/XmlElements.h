// Small builders of request documents: an element or attribute created, attached and returned.
// A null parent, element or new node raises E_POINTER as _com_error; a DOM call that refuses
// raises its own code.
#pragma once

#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Xml/Dom.h"

// A new element `name`, appended as the last child of `parent`.
Xml::Node AddElement(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name);
// AddElement, then the element's typed value set from `value`.
Xml::Node AddElementWithValue(Xml::Document& document, const Xml::Node& parent, const _bstr_t& name,
                              const VARIANT& value);
// A new attribute `name` set on `element` (replacing one of the same name).
Xml::Node AddAttribute(Xml::Document& document, const Xml::Node& element, const _bstr_t& name);
// AddAttribute, then the attribute's typed value set from `value`.
Xml::Node AddAttributeWithValue(Xml::Document& document, const Xml::Node& element, const _bstr_t& name,
                                const VARIANT& value);
