#pragma once

// Read-only Python objects that show values inside a loaded collection, without copying
// them. A view holds a reference to the Python object that owns the collection, so the
// value it shows lives as long as the view. A type of views is made from a list of
// fields, each named by its key in the JSON dump ("baseId"): the attribute is that key
// in Python spelling ("base_id"), and to_dict() gives every key with the value the dump
// writes, in Python values (a 32-bit float as the Python float of the same value, NaN
// and infinities included; a nested value as a dict; a list as a list). What a field
// gives follows from its C++ type (ToPython and ToDict below): numbers, text (each byte
// one character, so that the dump's \u00XX escapes read back the same), the name of a
// file as the file system's text (FileNameText), None for an absent optional, a view for a
// nested structure, a ListView for a vector.
//
// These are CPython types, not pybind11 classes: reading a field is a slot call and
// making a view one small allocation, where a pybind11 property dispatch and instance
// registration cost several times that, and a script reads millions of them.
// Everything here runs with the interpreter lock held.

#include <Python.h>

#include <Kestrel/Containers.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace KestrelPython
{
// Where a shown value lives: the object that keeps its collection alive, and the form id
// of the record it belongs to (the key the record is stored under).
struct Origin
{
    PyObject* m_owner;
    uint32_t m_formId;
};

struct ViewObject
{
    PyObject ob_base;
    PyObject* m_owner;
    const void* m_value;
    uint32_t m_formId;
};

// One attribute of a view type. m_get gives the attribute, m_toDict what to_dict gives
// under m_key; an attribute with no m_toDict is read on demand and left out of to_dict.
struct Field
{
    std::string m_key;
    std::string m_attribute;
    PyObject* (*m_get)(const void* aValue, const Origin& aOrigin);
    PyObject* (*m_toDict)(const void* aValue, const Origin& aOrigin);
    // m_key, interned once the type is made.
    PyObject* m_keyObject = nullptr;
};

// "navMeshRefs" -> "nav_mesh_refs": an underscore before each upper-case letter, lowered.
std::string AttributeName(std::string_view aKey);

// A structure shown as a tuple of numbers (the dump writes it as an array): specialise
// with `static auto Get(const T&)` returning a std::tuple.
template <class T> struct AsTuple;

template <class T, class = void> struct IsTuple : std::false_type
{
};
template <class T> struct IsTuple<T, std::void_t<decltype(AsTuple<T>::Get(std::declval<const T&>()))>> : std::true_type
{
};

template <class T> struct IsOptional : std::false_type
{
};
template <class T> struct IsOptional<std::optional<T>> : std::true_type
{
};

template <class T> struct IsVector : std::false_type
{
};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type
{
};

// A vector inside a record, shown in place; other vectors are copies made for the caller.
template <class T> struct IsRecordVector : std::false_type
{
};
template <class T> struct IsRecordVector<Kestrel::Vector<T>> : std::true_type
{
};

template <class T> constexpr bool kIsText = std::is_same_v<T, Kestrel::String> || std::is_same_v<T, std::string>;

// The name of a file, shown as the str os.fsdecode gives for it: UTF-8, and a byte that is
// no UTF-8 as the lone surrogate U+DC00 + byte ("surrogateescape"), which os.fsencode
// turns back into the byte. As the dump writes names.
struct FileNameText
{
    std::string_view m_bytes;
};
inline PyObject* FileNameToPython(std::string_view aName)
{
    return PyUnicode_DecodeUTF8(aName.data(), Py_ssize_t(aName.size()), "surrogateescape");
}

// A class shown as a view of its own type (made with ViewTypeBuilder).
template <class T> constexpr bool kIsView = std::is_class_v<T> && !kIsText<T> && !std::is_same_v<T, FileNameText> &&
                                            !IsOptional<T>::value && !IsVector<T>::value && !IsTuple<T>::value;

// Values whose attribute points into the record: a field must give them by reference.
template <class T> struct ShownInPlace : std::bool_constant<kIsView<T> || IsRecordVector<T>::value>
{
};
template <class T> struct ShownInPlace<std::optional<T>> : ShownInPlace<T>
{
};

// The Python type of views of T and its fields, made once by ViewTypeBuilder<T>.
template <class T> struct ViewType
{
    static inline PyTypeObject* s_type = nullptr;
    static inline std::string s_name;
    static inline std::vector<Field> s_fields;
    static inline std::vector<PyGetSetDef> s_getters;
    // Beside to_dict.
    static inline std::vector<PyMethodDef> s_methods;
    static inline PyObject* (*s_repr)(const ViewObject&) = nullptr;
};

// A new view of aValue, of the type aType. Null with a Python error set on failure.
PyObject* NewView(PyTypeObject* aType, const void* aValue, const Origin& aOrigin);

// How a ListView reaches the vector it shows.
struct ListOps
{
    size_t (*m_size)(const void* aVector);
    PyObject* (*m_item)(const void* aVector, size_t aIndex, const Origin& aOrigin);
    // The elements as to_dict gives them.
    PyObject* (*m_toList)(const void* aVector, const Origin& aOrigin);
    // The Python name of the elements, for repr.
    const char* (*m_elementName)();
};
PyObject* NewListView(const void* aVector, const ListOps& aOps, const Origin& aOrigin);

template <class V> PyObject* ToPython(const V& aValue, const Origin& aOrigin);
template <class V> PyObject* ToDict(const V& aValue, const Origin& aOrigin);

// The fields of T as to_dict gives them. The owner in aOrigin may be null where no field
// of T needs it.
template <class T> PyObject* DictOf(const T& aValue, const Origin& aOrigin)
{
    PyObject* dict = PyDict_New();
    if (!dict)
        return nullptr;
    for (const Field& field : ViewType<T>::s_fields)
    {
        if (!field.m_toDict)
            continue;
        PyObject* value = field.m_toDict(&aValue, aOrigin);
        if (!value || PyDict_SetItem(dict, field.m_keyObject, value) < 0)
        {
            Py_XDECREF(value);
            Py_DECREF(dict);
            return nullptr;
        }
        Py_DECREF(value);
    }
    return dict;
}

template <class T> const char* ElementName()
{
    if constexpr (kIsView<T>)
        return ViewType<T>::s_name.c_str();
    else if constexpr (IsTuple<T>::value)
        return "tuple";
    else
        return "int";
}

template <class T> const ListOps& ListOpsOf()
{
    using Vector = Kestrel::Vector<T>;
    static const ListOps s_ops = {
        [](const void* aVector) { return static_cast<const Vector*>(aVector)->size(); },
        [](const void* aVector, size_t aIndex, const Origin& aOrigin) {
            return ToPython((*static_cast<const Vector*>(aVector))[aIndex], aOrigin);
        },
        [](const void* aVector, const Origin& aOrigin) {
            return ToDict(*static_cast<const Vector*>(aVector), aOrigin);
        },
        &ElementName<T>,
    };
    return s_ops;
}

// Numbers, text and None are the same as attributes and in to_dict.
template <class V> PyObject* ScalarToPython(const V& aValue)
{
    if constexpr (std::is_same_v<V, bool>)
        return PyBool_FromLong(aValue ? 1 : 0);
    else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>)
        return PyLong_FromLongLong(aValue);
    else if constexpr (std::is_integral_v<V>)
        return PyLong_FromUnsignedLongLong(aValue);
    else if constexpr (std::is_floating_point_v<V>)
        return PyFloat_FromDouble(double(aValue));
    else if constexpr (kIsText<V>)
        return PyUnicode_DecodeLatin1(aValue.data(), Py_ssize_t(aValue.size()), nullptr);
    else if constexpr (std::is_same_v<V, FileNameText>)
        return FileNameToPython(aValue.m_bytes);
    else if constexpr (std::is_same_v<V, const char*>)
        return PyUnicode_FromString(aValue);
    else
        static_assert(!sizeof(V), "no Python form for this type");
}

// A tuple, or a list (as in to_dict), of the aCount new references at aItems, which it
// takes. Null, with every reference given back, when one of them is null (a Python
// error set) or the sequence cannot be made.
PyObject* PackItems(PyObject* const* aItems, size_t aCount, bool aAsList);

// The numbers of a std::tuple or std::array, packed.
template <class Numbers> PyObject* PackNumbers(const Numbers& aNumbers, bool aAsList)
{
    return std::apply(
        [aAsList](const auto&... aNumber) {
            PyObject* const items[] = {ScalarToPython(aNumber)...};
            return PackItems(items, sizeof...(aNumber), aAsList);
        },
        aNumbers);
}

// The elements of a vector, each as aConvert gives it, packed; the first that fails ends it.
template <class T, class A, class Convert>
PyObject* PackVector(const std::vector<T, A>& aValues, bool aAsList, Convert aConvert)
{
    std::vector<PyObject*> items;
    items.reserve(aValues.size());
    for (const T& value : aValues)
    {
        items.push_back(aConvert(value));
        if (!items.back())
            break;
    }
    return PackItems(items.data(), items.size(), aAsList);
}

template <class V> PyObject* ToPython(const V& aValue, const Origin& aOrigin)
{
    if constexpr (IsOptional<V>::value)
    {
        if (!aValue)
            Py_RETURN_NONE;
        return ToPython(*aValue, aOrigin);
    }
    else if constexpr (IsRecordVector<V>::value)
        return NewListView(&aValue, ListOpsOf<typename V::value_type>(), aOrigin);
    else if constexpr (IsVector<V>::value)
        return PackVector(aValue, false, [](const auto& aNumber) { return ScalarToPython(aNumber); });
    else if constexpr (std::is_array_v<V>)
        return PackNumbers(std::to_array(aValue), false);
    else if constexpr (IsTuple<V>::value)
        return PackNumbers(AsTuple<V>::Get(aValue), false);
    else if constexpr (kIsView<V>)
        return NewView(ViewType<V>::s_type, &aValue, aOrigin);
    else
        return ScalarToPython(aValue);
}

template <class V> PyObject* ToDict(const V& aValue, const Origin& aOrigin)
{
    if constexpr (IsOptional<V>::value)
    {
        if (!aValue)
            Py_RETURN_NONE;
        return ToDict(*aValue, aOrigin);
    }
    else if constexpr (IsVector<V>::value)
        return PackVector(aValue, true, [&aOrigin](const auto& aItem) { return ToDict(aItem, aOrigin); });
    else if constexpr (std::is_array_v<V>)
        return PackNumbers(std::to_array(aValue), true);
    else if constexpr (IsTuple<V>::value)
        return PackNumbers(AsTuple<V>::Get(aValue), true);
    else if constexpr (kIsView<V>)
        return DictOf(aValue, aOrigin);
    else
        return ScalarToPython(aValue);
}

// Makes the Python type of views of T, named aName in the module. Fields are shown in
// the order they are added, which is the order to_dict gives them.
template <class T> class ViewTypeBuilder
{
public:
    explicit ViewTypeBuilder(const char* aName, const char* aDoc) : m_doc(aDoc) { ViewType<T>::s_name = aName; }

    // A field: aGet is a member pointer or a function of const T&. A value shown in place
    // must be given by reference, so that the view points into the record.
    template <auto aGet> ViewTypeBuilder& Field(const char* aKey)
    {
        using Result = decltype(std::invoke(aGet, std::declval<const T&>()));
        static_assert(std::is_lvalue_reference_v<Result> || !ShownInPlace<std::remove_cvref_t<Result>>::value,
                      "a view must point into the record, not at a copy");
        ViewType<T>::s_fields.push_back({aKey, AttributeName(aKey),
                                         [](const void* aValue, const Origin& aOrigin) {
                                             return ToPython(std::invoke(aGet, *static_cast<const T*>(aValue)),
                                                             aOrigin);
                                         },
                                         [](const void* aValue, const Origin& aOrigin) {
                                             return ToDict(std::invoke(aGet, *static_cast<const T*>(aValue)), aOrigin);
                                         }});
        return *this;
    }

    // A field worked out from the value and where it lives: aGet(const T&, const Origin&)
    // gives a new reference (null with a Python error set). In to_dict under aKey, unless
    // aInDict is false: then an attribute read on demand, aKey its Python name.
    template <auto aGet> ViewTypeBuilder& Computed(const char* aKey, bool aInDict = true)
    {
        const auto get = [](const void* aValue, const Origin& aOrigin) -> PyObject* {
            return aGet(*static_cast<const T*>(aValue), aOrigin);
        };
        ViewType<T>::s_fields.push_back({aKey, AttributeName(aKey), get, aInDict ? +get : nullptr});
        return *this;
    }

    // A method beside to_dict: aMethod(view) with no arguments, or aMethod(view, argument)
    // with one, giving a new reference (null with a Python error set).
    ViewTypeBuilder& Method(const char* aName, PyObject* (*aMethod)(PyObject*, PyObject*), bool aTakesArgument,
                            const char* aDoc)
    {
        ViewType<T>::s_methods.push_back({aName, aMethod, aTakesArgument ? METH_O : METH_NOARGS, aDoc});
        return *this;
    }

    // "formId": the key the record is stored under, which makes T a record type.
    ViewTypeBuilder& FormIdKey();

    // How repr shows a view (by default with the form id of its record).
    ViewTypeBuilder& Repr(PyObject* (*aRepr)(const ViewObject&))
    {
        ViewType<T>::s_repr = aRepr;
        return *this;
    }

    // Makes the type and adds it to aModule. False with a Python error set on failure.
    bool Build(PyObject* aModule);

private:
    const char* m_doc;
    bool m_isRecord = false;
};

// What every view type shares; ViewTypeBuilder<T>::Build fills it in.
struct ViewTypeSpec
{
    const std::string* m_name;
    const char* m_doc;
    std::vector<Field>* m_fields;
    std::vector<PyGetSetDef>* m_getters;
    PyMethodDef* m_methods;
    PyObject* (*m_repr)(PyObject*);
};
// Makes the type; null with a Python error set on failure.
PyTypeObject* MakeViewType(const ViewTypeSpec& aSpec, PyObject* aModule);

PyObject* RecordRepr(const ViewObject& aView);
PyObject* NestedRepr(const ViewObject& aView);

template <class T> ViewTypeBuilder<T>& ViewTypeBuilder<T>::FormIdKey()
{
    m_isRecord = true;
    ViewType<T>::s_fields.push_back(
        {"formId", "form_id", [](const void*, const Origin& aOrigin) { return ScalarToPython(aOrigin.m_formId); },
         [](const void*, const Origin& aOrigin) { return ScalarToPython(aOrigin.m_formId); }});
    return *this;
}

template <class T> bool ViewTypeBuilder<T>::Build(PyObject* aModule)
{
    std::vector<PyMethodDef>& methods = ViewType<T>::s_methods;
    methods.insert(
        methods.begin(),
        PyMethodDef{"to_dict",
                    [](PyObject* aSelf, PyObject*) {
                        const auto& view = *reinterpret_cast<const ViewObject*>(aSelf);
                        return DictOf(*static_cast<const T*>(view.m_value), Origin{view.m_owner, view.m_formId});
                    },
                    METH_NOARGS, "The fields as plugin_dump --json writes them, in Python values."});
    methods.push_back({nullptr, nullptr, 0, nullptr});
    if (!ViewType<T>::s_repr)
        ViewType<T>::s_repr = m_isRecord ? &RecordRepr : &NestedRepr;
    const ViewTypeSpec spec = {
        &ViewType<T>::s_name,
        m_doc,
        &ViewType<T>::s_fields,
        &ViewType<T>::s_getters,
        methods.data(),
        [](PyObject* aSelf) { return ViewType<T>::s_repr(*reinterpret_cast<const ViewObject*>(aSelf)); }};
    ViewType<T>::s_type = MakeViewType(spec, aModule);
    return ViewType<T>::s_type != nullptr;
}

// A type that only this module makes instances of, and that cannot be subclassed or
// changed, named aName ("kestrel.Name", which must outlive it). Null with a Python error
// set on failure.
PyTypeObject* MakeReadOnlyType(const char* aName, size_t aSize, PyType_Slot* aSlots);

// Adds aType to aModule under its name, and registers it with the ABC aAbstract of
// collections.abc ("Sequence") unless that is null. False with a Python error set on failure.
bool AddType(PyObject* aModule, PyTypeObject* aType, const char* aAbstract);

// Makes the ListView type. False with a Python error set on failure.
bool BindListView(PyObject* aModule);

// What the read-only mappings share: KeyError(aKey), the key itself its one argument
// (as dict does it); null. And get(key, default=None): false, with a TypeError set,
// unless it was given one or two arguments; the default it was given, or None.
PyObject* RaiseKeyError(PyObject* aKey);
bool CheckGetArguments(Py_ssize_t aCount);
PyObject* GetDefault(PyObject* const* aArguments, Py_ssize_t aCount);
} // namespace KestrelPython
