/*
 * Builds the CPython types and objects through which Python reads values that stay inside a C++
 * collection. MakeViewType and BindListView make the types; NewView and NewListView then wrap an
 * address together with a new reference to its owner, which the dealloc functions give back. An
 * attribute read goes from GetField through the field's m_get, and a list read from ListItem
 * through ListOps, so the element types are known only to the templates in Views.h. BindListView
 * has to run before the first NewListView, since s_listViewType is null until then.
 */
#include "Views.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace KestrelPython
{
namespace
{
PyTypeObject* s_listViewType = nullptr;

// ob_base has to stay first, because a PyObject pointer is cast straight to this struct. m_ops is
// kept as a pointer, so the table must outlive the list; ListOpsOf gives a static one.
struct ListViewObject
{
    PyObject ob_base;
    PyObject* m_owner;
    const void* m_vector;
    const ListOps* m_ops;
    uint32_t m_formId;
};

void DeallocView(PyObject* aSelf)
{
    // An instance of a heap type holds a reference to its type. The type is read before the memory
    // goes and released last, since tp_free is still reached through it.
    PyTypeObject* type = Py_TYPE(aSelf);
    Py_DECREF(reinterpret_cast<ViewObject*>(aSelf)->m_owner);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

PyObject* GetField(PyObject* aSelf, void* aField)
{
    const auto& view = *reinterpret_cast<const ViewObject*>(aSelf);
    // aField is the closure pointer that MakeViewType put in the getter table. Passing the form id
    // on gives a nested view the id of the record around it.
    return static_cast<const Field*>(aField)->m_get(view.m_value, {view.m_owner, view.m_formId});
}

// Two views are equal when they show the same value of the same collection.
PyObject* CompareViews(PyObject* aLeft, PyObject* aRight, int aOperation)
{
    // A structure and its first member can share an address, so equal pointers mean the same value
    // only when the types match too. NotImplemented leaves Python to refuse an ordering and to
    // fall back to identity for ==.
    if ((aOperation != Py_EQ && aOperation != Py_NE) || Py_TYPE(aLeft) != Py_TYPE(aRight))
        Py_RETURN_NOTIMPLEMENTED;
    const bool same =
        reinterpret_cast<const ViewObject*>(aLeft)->m_value == reinterpret_cast<const ViewObject*>(aRight)->m_value;
    return PyBool_FromLong((same == (aOperation == Py_EQ)) ? 1 : 0);
}

Py_hash_t HashView(PyObject* aSelf)
{
    // As the pointer hash Python uses for objects: the low bits of an address carry no information.
    constexpr unsigned kAlignmentBits = 4;
    constexpr unsigned kAddressBits = std::numeric_limits<uintptr_t>::digits;
    const auto address = reinterpret_cast<uintptr_t>(reinterpret_cast<const ViewObject*>(aSelf)->m_value);
    // A rotation right by four bits: on 64 bits 0x7F0000001230 becomes 0x7F000000123. It uses only
    // m_value, so views that compare equal hash alike.
    const auto hash = Py_hash_t((address >> kAlignmentBits) | (address << (kAddressBits - kAlignmentBits)));
    // Python reserves -1 from a hash slot for an error.
    return hash == -1 ? -2 : hash;
}

// "0x00013480": PyUnicode_FromFormat has no zero-padded upper-case hexadecimal.
std::array<char, 16> FormIdText(uint32_t aFormId)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", unsigned(aFormId));
    return text;
}

const ListViewObject& AsList(PyObject* aSelf)
{
    return *reinterpret_cast<const ListViewObject*>(aSelf);
}

Py_ssize_t ListLength(PyObject* aSelf)
{
    const ListViewObject& list = AsList(aSelf);
    return Py_ssize_t(list.m_ops->m_size(list.m_vector));
}

PyObject* ListItem(PyObject* aSelf, Py_ssize_t aIndex)
{
    const ListViewObject& list = AsList(aSelf);
    // The element accessor indexes the vector with no check of its own, so the range is settled
    // here. The IndexError also ends a for loop: the type has no iterator slot, and Python asks
    // for items 0, 1, 2 and on until it is raised.
    if (aIndex < 0 || aIndex >= ListLength(aSelf))
    {
        PyErr_SetString(PyExc_IndexError, "ListView index out of range");
        return nullptr;
    }
    return list.m_ops->m_item(list.m_vector, size_t(aIndex), {list.m_owner, list.m_formId});
}

// An index, negative ones from the end, or a slice (a list of its items).
PyObject* ListSubscript(PyObject* aSelf, PyObject* aKey)
{
    const Py_ssize_t length = ListLength(aSelf);
    if (PySlice_Check(aKey))
    {
        Py_ssize_t start = 0;
        Py_ssize_t stop = 0;
        Py_ssize_t step = 0;
        if (PySlice_Unpack(aKey, &start, &stop, &step) < 0)
            return nullptr;
        // Clamps the bounds to the list and gives the item count. For [::-2] on 5 items, start
        // becomes 4, stop -1 and count 3, which picks items 4, 2 and 0.
        const Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
        std::vector<PyObject*> items;
        items.reserve(size_t(count));
        // A failed item ends the loop but stays as the last entry, so that PackItems sees the null
        // and releases the ones before it.
        for (Py_ssize_t i = 0; i < count && (items.empty() || items.back()); ++i)
            items.push_back(ListItem(aSelf, start + i * step));
        return PackItems(items.data(), items.size(), true);
    }
    Py_ssize_t index = PyNumber_AsSsize_t(aKey, PyExc_IndexError);
    // -1 is also a valid index, so only a pending error tells a failed conversion apart.
    if (index == -1 && PyErr_Occurred())
        return nullptr;
    // With 5 items, -1 becomes 4, while -7 becomes -2 and is turned down by ListItem.
    return ListItem(aSelf, index < 0 ? index + length : index);
}

PyObject* ListRepr(PyObject* aSelf)
{
    const ListViewObject& list = AsList(aSelf);
    return PyUnicode_FromFormat("<kestrel.ListView of %zd %s>", ListLength(aSelf), list.m_ops->m_elementName());
}

// Converts nested structures to dicts through ToDict, whereas a slice holds what ListItem gives,
// views included.
PyObject* ListToList(PyObject* aSelf, PyObject*)
{
    const ListViewObject& list = AsList(aSelf);
    return list.m_ops->m_toList(list.m_vector, {list.m_owner, list.m_formId});
}

PyMethodDef s_listMethods[] = {
    {"to_list", ListToList, METH_NOARGS, "The elements as plugin_dump --json writes them, in Python values."},
    {nullptr, nullptr, 0, nullptr},
};

void DeallocList(PyObject* aSelf)
{
    PyTypeObject* type = Py_TYPE(aSelf);
    Py_DECREF(AsList(aSelf).m_owner);
    type->tp_free(aSelf);
    Py_DECREF(type);
}

// The name in the module: the part of "kestrel.Name" after the dot.
const char* ShortName(const char* aName)
{
    const char* dot = std::strrchr(aName, '.');
    return dot ? dot + 1 : aName;
}
} // namespace

// Subclassing is barred by leaving out Py_TPFLAGS_BASETYPE. The other two flags are added only
// where the Python headers define them.
PyTypeObject* MakeReadOnlyType(const char* aName, size_t aSize, PyType_Slot* aSlots)
{
    // Made only here, never from Python; neither subclassed nor changed.
    constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT
#ifdef Py_TPFLAGS_IMMUTABLETYPE
                                | Py_TPFLAGS_IMMUTABLETYPE
#endif
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
                                | Py_TPFLAGS_DISALLOW_INSTANTIATION
#endif
        ;
    PyType_Spec spec = {aName, int(aSize), 0, kFlags, aSlots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

bool AddType(PyObject* aModule, PyTypeObject* aType, const char* aAbstract)
{
    // The module takes a reference of its own, so the caller's pointer to the type stays valid.
    if (PyModule_AddObjectRef(aModule, ShortName(aType->tp_name), reinterpret_cast<PyObject*>(aType)) < 0)
        return false;
    if (!aAbstract)
        return true;
    PyObject* abc = PyImport_ImportModule("collections.abc");
    if (!abc)
        return false;
    PyObject* abstract = PyObject_GetAttrString(abc, aAbstract);
    Py_DECREF(abc);
    if (!abstract)
        return false;
    // Registering makes isinstance checks succeed but adds no methods to the type.
    PyObject* result = PyObject_CallMethod(abstract, "register", "O", aType);
    Py_DECREF(abstract);
    Py_XDECREF(result);
    return result != nullptr;
}

std::string AttributeName(std::string_view aKey)
{
    std::string name;
    for (const char c : aKey)
    {
        // The casts matter because isupper and tolower are undefined for negative char values.
        // Each capital gets its own underscore, so "someURL" would become "some_u_r_l" and a
        // leading capital would give a leading underscore.
        if (std::isupper(static_cast<unsigned char>(c)))
        {
            name += '_';
            name += char(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        name += c;
    }
    return name;
}

PyObject* PackItems(PyObject* const* aItems, size_t aCount, bool aAsList)
{
    const auto count = Py_ssize_t(aCount);
    // Checked before anything is made, so a null item leaves the error it set in place.
    const bool complete = std::all_of(aItems, aItems + aCount, [](PyObject* aItem) { return aItem != nullptr; });
    PyObject* sequence = complete ? (aAsList ? PyList_New(count) : PyTuple_New(count)) : nullptr;
    if (!sequence)
    {
        for (size_t i = 0; i < aCount; ++i)
            Py_XDECREF(aItems[i]);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < count; ++i)
    {
        // SET_ITEM takes over the reference, so nothing is released after success.
        if (aAsList)
            PyList_SET_ITEM(sequence, i, aItems[i]);
        else
            PyTuple_SET_ITEM(sequence, i, aItems[i]);
    }
    return sequence;
}

PyObject* RaiseKeyError(PyObject* aKey)
{
    // Python spreads a bare tuple over the exception's arguments; the wrapping keeps a key such as
    // (1, 2) as one argument.
    PyObject* arguments = PyTuple_Pack(1, aKey);
    if (arguments)
    {
        PyErr_SetObject(PyExc_KeyError, arguments);
        Py_DECREF(arguments);
    }
    return nullptr;
}

bool CheckGetArguments(Py_ssize_t aCount)
{
    if (aCount >= 1 && aCount <= 2)
        return true;
    PyErr_Format(PyExc_TypeError, "get expected 1 or 2 arguments, got %zd", aCount);
    return false;
}

PyObject* GetDefault(PyObject* const* aArguments, Py_ssize_t aCount)
{
    // aArguments[0] is the key. The count must have passed CheckGetArguments first.
    PyObject* fallback = aCount > 1 ? aArguments[1] : Py_None;
    Py_INCREF(fallback);
    return fallback;
}

PyObject* NewView(PyTypeObject* aType, const void* aValue, const Origin& aOrigin)
{
    ViewObject* view = PyObject_New(ViewObject, aType);
    if (!view)
        return nullptr;
    // PyObject_New leaves the fields after the header unset, so they are all filled before the
    // view is handed out. The owner must not be null here, though DictOf allows that.
    Py_INCREF(aOrigin.m_owner);
    view->m_owner = aOrigin.m_owner;
    view->m_value = aValue;
    view->m_formId = aOrigin.m_formId;
    return reinterpret_cast<PyObject*>(view);
}

PyObject* NewListView(const void* aVector, const ListOps& aOps, const Origin& aOrigin)
{
    ListViewObject* list = PyObject_New(ListViewObject, s_listViewType);
    if (!list)
        return nullptr;
    Py_INCREF(aOrigin.m_owner);
    list->m_owner = aOrigin.m_owner;
    list->m_vector = aVector;
    list->m_ops = &aOps;
    list->m_formId = aOrigin.m_formId;
    return reinterpret_cast<PyObject*>(list);
}

PyObject* RecordRepr(const ViewObject& aView)
{
    return PyUnicode_FromFormat("<%s %s>", Py_TYPE(&aView.ob_base)->tp_name, FormIdText(aView.m_formId).data());
}

PyObject* NestedRepr(const ViewObject& aView)
{
    return PyUnicode_FromFormat("<%s of %s>", Py_TYPE(&aView.ob_base)->tp_name, FormIdText(aView.m_formId).data());
}

PyTypeObject* MakeViewType(const ViewTypeSpec& aSpec, PyObject* aModule)
{
    std::vector<PyGetSetDef>& getters = *aSpec.m_getters;
    for (Field& field : *aSpec.m_fields)
    {
        // Made once and kept with the field, so DictOf can reuse the same key object for each
        // dict.
        field.m_keyObject = PyUnicode_InternFromString(field.m_key.c_str());
        if (!field.m_keyObject)
            return nullptr;
        // The getter points into the field and its strings. s_fields must not grow after this, or
        // the pointers would dangle.
        getters.push_back({field.m_attribute.c_str(), GetField, nullptr, nullptr, &field});
    }
    // The null entry ends the table. It goes in before data() is taken below, as CPython keeps
    // using that array and a later push could move it.
    getters.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocView)},
        {Py_tp_getset, getters.data()},
        {Py_tp_methods, aSpec.m_methods},
        {Py_tp_repr, reinterpret_cast<void*>(aSpec.m_repr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(CompareViews)},
        {Py_tp_hash, reinterpret_cast<void*>(HashView)},
        {Py_tp_doc, const_cast<char*>(aSpec.m_doc)},
        {0, nullptr},
    };
    // The name outlives the type: CPython keeps a pointer to it.
    PyTypeObject* type = MakeReadOnlyType(aSpec.m_name->c_str(), sizeof(ViewObject), slots);
    if (!type || !AddType(aModule, type, nullptr))
        return nullptr;
    return type;
}

bool BindListView(PyObject* aModule)
{
    static const char* const s_name = "kestrel.ListView";
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(DeallocList)},
        {Py_sq_length, reinterpret_cast<void*>(ListLength)},
        {Py_sq_item, reinterpret_cast<void*>(ListItem)},
        {Py_mp_length, reinterpret_cast<void*>(ListLength)},
        {Py_mp_subscript, reinterpret_cast<void*>(ListSubscript)},
        {Py_tp_repr, reinterpret_cast<void*>(ListRepr)},
        {Py_tp_methods, s_listMethods},
        {Py_tp_doc, const_cast<char*>("A read-only list inside a record: len, [index], [slice], iteration.")},
        {0, nullptr},
    };
    s_listViewType = MakeReadOnlyType(s_name, sizeof(ListViewObject), slots);
    return s_listViewType && AddType(aModule, s_listViewType, "Sequence");
}
} // namespace KestrelPython
