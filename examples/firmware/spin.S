# A program that runs until a debugger tells it to stop, for watching and steering a running core.
#
# It counts loop iterations in s0 and keeps, in memory at 0x80010000 (the control block):
#   +0  the iteration count
#   +4  the command word: the program exits with it as its status once it is not 0
#   +8  a checksum of the run so far
# Each iteration also adds s3 to s2, so that a register written while the core runs shows its effect. Every
# 1024 iterations the loop passes the label `milestone`, a place for a breakpoint.
    .equ    CONTROL, 0x80010000

    .section .text.start, "ax"
    .globl _start
_start:
    li      s0, 0
    li      s1, CONTROL
    li      s2, 0
    li      s3, 1
    li      s4, 5381
    sw      zero, 0(s1)
    sw      zero, 4(s1)
    sw      zero, 8(s1)
loop:
    addi    s0, s0, 1
    sw      s0, 0(s1)
    add     s2, s2, s3
    slli    t1, s4, 5
    add     s4, s4, t1
    xor     s4, s4, s0
    sw      s4, 8(s1)
    andi    t1, s0, 1023
    bnez    t1, poll
    .globl milestone
milestone:
    nop
poll:
    lw      t0, 4(s1)
    beqz    t0, loop
    mv      a0, t0
    li      a7, 93
    ecall
1:  j       1b
