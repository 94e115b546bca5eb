; RUN [/F] [/C] [/M kib] program arguments
; Runs the program with the arguments as its command tail, writes how it
; ended to qemu's debug console (port E9h) as "run: type T code C" (int 21h
; function 4Dh: T 0 normal, 1 Ctrl-C, 2 critical error, 3 resident), and
; ends with the program's return code. With /F it first opens NUL until no
; handle is free, so the program starts with none. With /C, Ctrl-C is put
; in the BIOS keyboard buffer as the program makes its first DOS call. With
; /M the program gets a block of at most kib KiB, with a guard block of
; 32 KiB of 5Ah above it; when more than 8 guard bytes changed, RUN ends
; with code 3 (DOSBox itself changes 6 bytes at the top of a .COM's 64 KiB
; as it starts and ends one; a stack there changes more).
        org 100h
        mov sp, stack_top
        mov bx, 1000h                   ; keep 64 KiB, give back the rest
        mov ah, 4Ah
        int 21h
        mov si, 81h
.option:
        call skip_blanks
        cmp byte [si], '/'
        jne .name
        mov al, [si + 1]
        add si, 2
        cmp al, 'F'
        jne .not_f
        mov [fill], byte 1
        jmp .option
.not_f: cmp al, 'C'
        jne .not_c
        mov [ctrl_c], byte 1
        jmp .option
.not_c: call skip_blanks                ; /M: a decimal number of KiB
        xor ax, ax
.digit: mov bl, [si]
        sub bl, '0'
        cmp bl, 9
        ja .kib
        mov cx, 10
        mul cx
        xor bh, bh
        add ax, bx
        inc si
        jmp .digit
.kib:   mov cl, 6
        shl ax, cl
        mov [want], ax
        jmp .option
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
.exec:  cmp word [want], 0
        je .hook
        call leave_little_memory
.hook:  cmp byte [ctrl_c], 0
        je .start
        mov ax, 3521h
        int 21h
        mov [old_21], bx
        mov [old_21 + 2], es
        push cs
        pop es
        mov dx, hook_21
        mov ax, 2521h
        int 21h
        mov [armed], byte 1
.start: mov [block + 4], cs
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
        pushf
        cmp byte [ctrl_c], 0
        je .unhooked
        push ds
        lds dx, [old_21]
        mov ax, 2521h
        int 21h
        pop ds
.unhooked:
        popf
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
        cmp word [guard], 0
        je .exit
        mov es, [guard]
        xor di, di
        mov cx, guard_size
        xor dx, dx                      ; the guard bytes changed
.guard: cmp byte [es:di], 5Ah
        je .kept
        inc dx
.kept:  inc di
        loop .guard
        cmp dx, 8
        jbe .exit
        mov al, 3
.exit:  mov ah, 4Ch
        int 21h

; Takes all free memory but `want` paragraphs and a guard block above
; them: a filler block, a block of `want` (freed again for the program)
; and the guard, filled with 5Ah.
leave_little_memory:
        mov bx, 0FFFFh
        mov ah, 48h
        int 21h                         ; fails: BX is the largest block
        sub bx, [want]
        sub bx, guard_size / 16 + 2
        mov ah, 48h
        int 21h                         ; the filler
        mov bx, [want]
        mov ah, 48h
        int 21h
        push ax                         ; the program's place
        mov bx, guard_size / 16
        mov ah, 48h
        int 21h
        mov [guard], ax
        mov es, ax
        xor di, di
        mov cx, guard_size
        mov al, 5Ah
        rep stosb
        pop es
        mov ah, 49h
        int 21h
        push cs
        pop es
        ret

; int 21h while /C is armed: the first call other than the EXEC itself
; finds Ctrl-C in the keyboard buffer (int 16h function 05h).
hook_21:
        cmp byte [cs:armed], 0
        je .chain
        cmp ah, 4Bh
        je .chain
        mov byte [cs:armed], 0
        push ax
        push cx
        mov ah, 05h
        mov cx, 2E03h
        int 16h
        pop cx
        pop ax
.chain: jmp far [cs:old_21]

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
ctrl_c:    db 0
armed:     db 0
old_21:    dd 0
want:      dw 0
guard:     dw 0
guard_size equ 8000h
block:     dw 0, tail, 0, 5Ch, 0, 6Ch, 0
program:   times 80 db 0
tail:      times 130 db 0
           times 256 db 0
stack_top:
