// qvlibnet: two placeholder routines named after the JDK's socket-write native. Each is twenty
// no-operation instructions and a return (84 bytes): room that can later be patched in place.
// Nothing in the agent loads or calls them.

    .text

    .macro placeholder name
    .global \name
    .type \name, %function
    .p2align 2
\name:
    .rept 20
    nop
    .endr
    ret
    .size \name, . - \name
    .endm

    placeholder QV_Java_java_net_SocketOutputStream_socketWrite0
    placeholder QV_RECODE_Java_java_net_SocketOutputStream_socketWrite0

    .section .note.GNU-stack, "", %progbits
