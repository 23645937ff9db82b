/* Code at 0x100 and data at 0x400, with no file headers in the loaded image. */
ENTRY(_start)
PHDRS {
    text PT_LOAD;
    data PT_LOAD;
}
SECTIONS {
    . = 0x100;
    .text : { *(.text*) } :text
    . = 0x400;
    .data : { *(.data*) } :data
}
