; Writes out DOS's disk buffers (int 21h function 0Dh), then ends qemu
; through isa-debug-exit at port F4h (qemu exits with status 2 * AL + 1).
        org 100h
        mov ah, 0Dh
        int 21h
        mov al, 0
        out 0F4h, al
        int 20h
