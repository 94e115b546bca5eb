; MARK text: writes the text and a line feed to qemu's debug console (port
; E9h), where the harness follows a boot's progress. Elsewhere the port
; holds nothing and the bytes are lost.
        org 100h
        mov si, 81h
        mov cl, [80h]
        xor ch, ch
skip:   jcxz done
        cmp byte [si], ' '
        jne next
        inc si
        dec cx
        jmp skip
next:   lodsb
        out 0E9h, al
        loop next
done:   mov al, 10
        out 0E9h, al
        mov ax, 4C00h
        int 21h
