#include "loader/debuginfo/DwarfNames.h"

#include <cstdio>

namespace {

struct Name {
    std::uint32_t code;
    const char* text;
};

const Name kTags[] = {
    {0x01, "DW_TAG_array_type"},
    {0x02, "DW_TAG_class_type"},
    {0x03, "DW_TAG_entry_point"},
    {0x04, "DW_TAG_enumeration_type"},
    {0x05, "DW_TAG_formal_parameter"},
    {0x08, "DW_TAG_imported_declaration"},
    {0x0a, "DW_TAG_label"},
    {0x0b, "DW_TAG_lexical_block"},
    {0x0d, "DW_TAG_member"},
    {0x0f, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},
    {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},
    {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},
    {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"},
    {0x1c, "DW_TAG_inheritance"},
    {0x1d, "DW_TAG_inlined_subroutine"},
    {0x1e, "DW_TAG_module"},
    {0x1f, "DW_TAG_ptr_to_member_type"},
    {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},
    {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},
    {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},
    {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},
    {0x2a, "DW_TAG_friend"},
    {0x2b, "DW_TAG_namelist"},
    {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"},
    {0x2e, "DW_TAG_subprogram"},
    {0x2f, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},
    {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},
    {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},
    {0x36, "DW_TAG_dwarf_procedure"},
    {0x37, "DW_TAG_restrict_type"},
    {0x38, "DW_TAG_interface_type"},
    {0x39, "DW_TAG_namespace"},
    {0x3a, "DW_TAG_imported_module"},
    {0x3b, "DW_TAG_unspecified_type"},
    {0x3c, "DW_TAG_partial_unit"},
    {0x3d, "DW_TAG_imported_unit"},
    {0x3f, "DW_TAG_condition"},
    {0x40, "DW_TAG_shared_type"},
    {0x41, "DW_TAG_type_unit"},
    {0x42, "DW_TAG_rvalue_reference_type"},
    {0x43, "DW_TAG_template_alias"},
};

const Name kAttributes[] = {
    {0x01, "DW_AT_sibling"},
    {0x02, "DW_AT_location"},
    {0x03, "DW_AT_name"},
    {0x09, "DW_AT_ordering"},
    {0x0b, "DW_AT_byte_size"},
    {0x0c, "DW_AT_bit_offset"},
    {0x0d, "DW_AT_bit_size"},
    {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},
    {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},
    {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},
    {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"},
    {0x1b, "DW_AT_comp_dir"},
    {0x1c, "DW_AT_const_value"},
    {0x1d, "DW_AT_containing_type"},
    {0x1e, "DW_AT_default_value"},
    {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},
    {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"},
    {0x2a, "DW_AT_return_addr"},
    {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_stride_size"},
    {0x2f, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},
    {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"},
    {0x36, "DW_AT_calling_convention"},
    {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"},
    {0x39, "DW_AT_decl_column"},
    {0x3a, "DW_AT_decl_file"},
    {0x3b, "DW_AT_decl_line"},
    {0x3c, "DW_AT_declaration"},
    {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"},
    {0x3f, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},
    {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},
    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_item"},
    {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},
    {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},
    {0x49, "DW_AT_type"},
    {0x4a, "DW_AT_use_location"},
    {0x4b, "DW_AT_variable_parameter"},
    {0x4c, "DW_AT_virtuality"},
    {0x4d, "DW_AT_vtable_elem_location"},
    {0x4e, "DW_AT_allocated"},
    {0x4f, "DW_AT_associated"},
    {0x50, "DW_AT_data_location"},
    {0x51, "DW_AT_stride"},
    {0x52, "DW_AT_entry_pc"},
    {0x53, "DW_AT_use_UTF8"},
    {0x54, "DW_AT_extension"},
    {0x55, "DW_AT_ranges"},
    {0x56, "DW_AT_trampoline"},
    {0x57, "DW_AT_call_column"},
    {0x58, "DW_AT_call_file"},
    {0x59, "DW_AT_call_line"},
    {0x5a, "DW_AT_description"},
    {0x5b, "DW_AT_binary_scale"},
    {0x5c, "DW_AT_decimal_scale"},
    {0x5d, "DW_AT_small"},
    {0x5e, "DW_AT_decimal_sign"},
    {0x5f, "DW_AT_digit_count"},
    {0x60, "DW_AT_picture_string"},
    {0x61, "DW_AT_mutable"},
    {0x62, "DW_AT_threads_scaled"},
    {0x63, "DW_AT_explicit"},
    {0x64, "DW_AT_object_pointer"},
    {0x65, "DW_AT_endianity"},
    {0x66, "DW_AT_elemental"},
    {0x67, "DW_AT_pure"},
    {0x68, "DW_AT_recursive"},
    {0x69, "DW_AT_signature"},
    {0x6a, "DW_AT_main_subprogram"},
    {0x6b, "DW_AT_dat_bit_offset"},
    {0x6c, "DW_AT_const_expr"},
    {0x6d, "DW_AT_enum_class"},
    {0x6e, "DW_AT_linkage_name"},
    {0x2007, "DW_AT_MIPS_linkage_name"},
};

const Name kForms[] = {
    {0x01, "DW_FORM_addr"},       {0x03, "DW_FORM_block2"},    {0x04, "DW_FORM_block4"},
    {0x05, "DW_FORM_data2"},      {0x06, "DW_FORM_data4"},     {0x07, "DW_FORM_data8"},
    {0x08, "DW_FORM_string"},     {0x09, "DW_FORM_block"},     {0x0a, "DW_FORM_block1"},
    {0x0b, "DW_FORM_data1"},      {0x0c, "DW_FORM_flag"},      {0x0d, "DW_FORM_sdata"},
    {0x0e, "DW_FORM_strp"},       {0x0f, "DW_FORM_udata"},     {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},       {0x12, "DW_FORM_ref2"},      {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},       {0x15, "DW_FORM_ref_udata"}, {0x16, "DW_FORM_indirect"},
    {0x17, "DW_FORM_sec_offset"}, {0x18, "DW_FORM_exprloc"},   {0x19, "DW_FORM_flag_present"},
    {0x20, "DW_FORM_ref_sig8"},
};

const Name kOps[] = {
    {0x03, "DW_OP_addr"},
    {0x06, "DW_OP_deref"},
    {0x08, "DW_OP_const1u"},
    {0x09, "DW_OP_const1s"},
    {0x0a, "DW_OP_const2u"},
    {0x0b, "DW_OP_const2s"},
    {0x0c, "DW_OP_const4u"},
    {0x0d, "DW_OP_const4s"},
    {0x0e, "DW_OP_const8u"},
    {0x0f, "DW_OP_const8s"},
    {0x10, "DW_OP_constu"},
    {0x11, "DW_OP_consts"},
    {0x12, "DW_OP_dup"},
    {0x13, "DW_OP_drop"},
    {0x14, "DW_OP_over"},
    {0x15, "DW_OP_pick"},
    {0x16, "DW_OP_swap"},
    {0x17, "DW_OP_rot"},
    {0x18, "DW_OP_xderef"},
    {0x19, "DW_OP_abs"},
    {0x1a, "DW_OP_and"},
    {0x1b, "DW_OP_div"},
    {0x1c, "DW_OP_minus"},
    {0x1d, "DW_OP_mod"},
    {0x1e, "DW_OP_mul"},
    {0x1f, "DW_OP_neg"},
    {0x20, "DW_OP_not"},
    {0x21, "DW_OP_or"},
    {0x22, "DW_OP_plus"},
    {0x23, "DW_OP_plus_uconst"},
    {0x24, "DW_OP_shl"},
    {0x25, "DW_OP_shr"},
    {0x26, "DW_OP_shra"},
    {0x27, "DW_OP_xor"},
    {0x28, "DW_OP_bra"},
    {0x29, "DW_OP_eq"},
    {0x2a, "DW_OP_ge"},
    {0x2b, "DW_OP_gt"},
    {0x2c, "DW_OP_le"},
    {0x2d, "DW_OP_lt"},
    {0x2e, "DW_OP_ne"},
    {0x2f, "DW_OP_skip"},
    {0x90, "DW_OP_regx"},
    {0x91, "DW_OP_fbreg"},
    {0x92, "DW_OP_bregx"},
    {0x93, "DW_OP_piece"},
    {0x94, "DW_OP_deref_size"},
    {0x95, "DW_OP_xderef_size"},
    {0x96, "DW_OP_nop"},
    {0x97, "DW_OP_push_object_address"},
    {0x98, "DW_OP_call2"},
    {0x99, "DW_OP_call4"},
    {0x9a, "DW_OP_call_ref"},
    {0x9b, "DW_OP_form_tls_address"},
    {0x9c, "DW_OP_call_frame_cfa"},
    {0x9d, "DW_OP_bit_piece"},
    {0x9e, "DW_OP_implicit_value"},
    {0x9f, "DW_OP_stack_value"},
};

const Name kEncodings[] = {
    {1, "address"},         {2, "boolean"},         {3, "complex float"},   {4, "float"},
    {5, "signed"},          {6, "signed char"},     {7, "unsigned"},        {8, "unsigned char"},
    {9, "imaginary float"}, {10, "packed decimal"}, {11, "numeric string"}, {12, "edited"},
    {13, "singed fixed"},   {14, "unsigned fixed"}, {15, "decimal float"},  {16, "DW_ATE_UTF"},
};

const Name kLanguages[] = {
    {1, "ANSI C"},    {2, "C"},          {3, "Ada83"},
    {4, "C++"},       {5, "Cobol74"},    {6, "Cobol85"},
    {7, "Fortran77"}, {8, "Fortran90"},  {9, "Pascal83"},
    {10, "Modula2"},  {11, "Java"},      {12, "C99"},
    {13, "Ada95"},    {14, "Fortran95"}, {15, "PLI"},
    {16, "ObjC"},     {17, "ObjC++"},    {18, "Upc"},
    {19, "D"},        {20, "Python"},    {0x8001, "MIPS assembler"},
};

const Name kInline[] = {
    {0, "not inlined"}, {1, "inlined"}, {2, "declared as inline but ignored"}, {3, "declared as inline and inlined"}};

const Name kVirtuality[] = {{0, "none"}, {1, "virtual"}, {2, "pure_virtual"}};

struct VendorRange {
    std::uint32_t low;
    std::uint32_t high;
    const char* format;  // of code - low
};

template <std::size_t N>
std::string lookup(const Name (&table)[N], std::uint32_t code, VendorRange vendor, const char* unknown) {
    for (const Name& name : table) {
        if (name.code == code) {
            return name.text;
        }
    }
    char text[64];
    if (vendor.format != nullptr && code >= vendor.low && code <= vendor.high) {
        std::snprintf(text, sizeof text, vendor.format, code - vendor.low);
    } else {
        std::snprintf(text, sizeof text, unknown, code);
    }
    return text;
}

constexpr VendorRange kNoVendor{0, 0, nullptr};

}  // namespace

std::string DWARFTagName(std::uint32_t code) {
    return lookup(kTags, code, {0x4080, 0xFFFF, "DW_TAG_lo_user + 0x%04X"}, "DW_TAG_??? (0x%04X)");
}
std::string DWARFAttributeName(std::uint32_t code) {
    return lookup(kAttributes, code, {0x2000, 0x3FFF, "DW_AT_lo_user + 0x%04X"}, "DW_AT_??? (0x%04X)");
}
std::string DWARFFormName(std::uint32_t code) {
    return lookup(kForms, code, kNoVendor, "DW_FORM_??? (0x%04X)");
}
std::string DWARFOpName(std::uint32_t code) {
    if (code >= 0x30 && code <= 0x4f) {
        return "DW_OP_lit" + std::to_string(code - 0x30);
    }
    if (code >= 0x50 && code <= 0x6f) {
        return "DW_OP_reg" + std::to_string(code - 0x50);
    }
    if (code >= 0x70 && code <= 0x8f) {
        return "DW_OP_breg" + std::to_string(code - 0x70);
    }
    return lookup(kOps, code, {0xE0, 0xFF, "DW_OP_lo_user + 0x%04X"}, "DW_OP_??? (0x%04X)");
}
std::string DWARFEncodingName(std::uint32_t code) {
    return lookup(kEncodings, code, {0x80, 0xFF, "DW_ATE_lo_user + 0x%04X"}, "DW_ATE_??? (0x%04X)");
}
std::string DWARFLanguageName(std::uint32_t code) {
    return lookup(kLanguages, code, {0x8000, 0xFFFF, "DW_LANG_lo_user + 0x%04X"}, "DW_LANG_??? (0x%04X)");
}
std::string DWARFInlineName(std::uint32_t code) {
    return lookup(kInline, code, kNoVendor, "DW_INL_??? (0x%04X)");
}
std::string DWARFVirtualityName(std::uint32_t code) {
    return lookup(kVirtuality, code, kNoVendor, "DW_VIRTUALITY_??? (0x%04X)");
}
