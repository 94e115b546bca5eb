; RUN [/F] program arguments
; Runs the program with the arguments as its command tail, writes how it
; ended to qemu's debug console (port E9h) as "run: type T code C" (int 21h
; function 4Dh: T 0 normal, 1 Ctrl-C, 2 critical error, 3 resident), and
; ends with the program's return code. With /F it first opens NUL until no
; handle is free, so the program starts with none.
        org 100h
        mov sp, stack_top
        mov bx, 1000h                   ; keep 64 KiB, give back the rest
        mov ah, 4Ah
        int 21h
        mov si, 81h
        call skip_blanks
        cmp word [si], '/F'
        jne .name
        add si, 2
        call skip_blanks
        mov [fill], byte 1
.name:  mov di, program
.copy:  lodsb
        cmp al, ' '
        je .named
        cmp al, 13
        je .back
        stosb
        jmp .copy
.back:  dec si
.named: mov byte [di], 0
        ; The rest of the line is the tail: a length byte, then the bytes up to CR.
        mov di, tail + 1
        xor cx, cx
.tail:  lodsb
        stosb
        cmp al, 13
        je .tailed
        inc cx
        jmp .tail
.tailed:
        mov [tail], cl
        cmp byte [fill], 0
        je .exec
        mov bx, 0FFFFh
.open:  mov ax, 3D00h
        mov dx, nul_name
        int 21h
        jc .full
        mov bx, ax
        jmp .open
.full:  cmp bx, 0FFFFh
        je .exec
        mov ah, 3Eh
        int 21h
.exec:  mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov bx, block
        mov dx, program
        mov ax, 4B00h
        int 21h
        mov ax, cs
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, stack_top
        jnc .ended
        mov si, text_exec
        call debug_text
        mov ax, 4CFFh
        int 21h
.ended: mov ah, 4Dh
        int 21h
        push ax
        mov si, text_type
        call debug_text
        mov al, ah
        call debug_number
        mov si, text_code
        call debug_text
        pop ax
        push ax
        call debug_number
        mov al, 10
        out 0E9h, al
        pop ax
        mov ah, 4Ch
        int 21h

skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:  ret

debug_text:                 ; SI: NUL-terminated text
        lodsb
        test al, al
        jz .done
        out 0E9h, al
        jmp debug_text
.done:  ret

debug_number:               ; AL in decimal
        xor ah, ah
        mov bl, 10
        div bl
        push ax
        test al, al
        jz .last
        call debug_number
.last:  pop ax
        mov al, ah
        add al, '0'
        out 0E9h, al
        ret

text_type: db "run: type ", 0
text_code: db " code ", 0
text_exec: db "run: cannot start the program", 10, 0
nul_name:  db "NUL", 0
fill:      db 0
block:     dw 0, tail, 0, 5Ch, 0, 6Ch, 0
program:   times 80 db 0
tail:      times 130 db 0
           times 256 db 0
stack_top:
