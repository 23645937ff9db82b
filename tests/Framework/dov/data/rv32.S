    # A small RV32I program: code with the entry after its first instruction, and initialised data further up.
    .section .text
    nop
    .globl _start
_start:
    li a0, 1
    la a1, value
    lw a2, 0(a1)
    j _start

    .section .data
value:
    .word 0x11223344
    .asciz "loaded through the debug interface"
