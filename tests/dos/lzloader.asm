; LZLOADER: the loader of the LZEXE-style packed test programs
; (tests/fixtures/exe_packers, option runnableLoader), so that a packed
; fixture runs under DOSBox. Our own code for LZEXE 0.91's data format; it
; handles packed and unpacked programs below 64 KB.
;
;   nasm -f bin -o LZLOADER.BIN lzloader.asm
;
; The packed load image: the compressed data (paragraphs [08h]), then this
; loader's segment (the entry CS): the table at 0000h, the code from 000Eh,
; the relocation table at 0158h. The loader copies data and itself up by
; [0Ah] paragraphs (the unpacked image's size, so the data lies above all
; that the unpacking writes), expands the data to the start of the load
; image, adds the load segment at every relocated place and jumps to the
; program with its stack.

        bits 16
        cpu 8086
        org 0x0E

TABLE_IP        equ 0x00
TABLE_CS        equ 0x02
TABLE_SP        equ 0x04
TABLE_SS        equ 0x06
TABLE_DATA      equ 0x08        ; paragraphs of compressed data
TABLE_MOVE      equ 0x0A        ; paragraphs to move up
TABLE_BYTES     equ 0x0C        ; bytes of this segment
RELOC_TABLE     equ 0x158

start:
        mov ax, es
        add ax, 0x10
        mov bx, ax              ; BX: load segment
        mov ds, ax
        mov dx, ax
        add dx, [cs:TABLE_MOVE] ; DX: where the data goes
        mov es, dx
        mov cx, [cs:TABLE_DATA]
        shl cx, 1
        shl cx, 1
        shl cx, 1
        shl cx, 1
        add cx, [cs:TABLE_BYTES]
        mov si, cx
        dec si
        mov di, si
        std                     ; upwards over itself: from the end
        rep movsb
        cld
        mov ax, dx
        add ax, [cs:TABLE_DATA]
        push ax
        mov ax, moved
        push ax
        retf

moved:
        push bx
        mov ds, dx
        xor si, si
        mov es, bx
        xor di, di
        lodsw
        mov bp, ax
        mov dl, 16

next:   call bit
        jnc match
        movsb                   ; 1: a literal byte
        jmp next

match:  call bit
        jc long_form
        xor cx, cx              ; 00: two bits of length, a byte of distance
        call bit
        rcl cx, 1
        call bit
        rcl cx, 1
        add cx, 2
        lodsb
        mov bl, al
        mov bh, 0xFF
        jmp copy

long_form:                      ; 01: 13 bits of distance, 3 of length
        lodsw
        mov bx, ax
        mov cl, 3
        shr bh, cl
        or bh, 0xE0
        and ah, 7
        jz length_byte
        mov cl, ah
        xor ch, ch
        add cx, 2
        jmp copy

length_byte:
        lodsb
        cmp al, 0
        je expanded
        cmp al, 1
        je next                 ; a segment mark: nothing to do below 64 KB
        mov cl, al
        xor ch, ch
        inc cx

copy:   push ds
        push si
        push es
        pop ds
        mov si, di
        add si, bx              ; BX is the distance back, negative
        rep movsb
        pop si
        pop ds
        jmp next

; The next bit into CF; the next word is fetched as soon as a word is used up.
bit:    shr bp, 1
        dec dl
        jnz .done
        lodsw                   ; keeps CF
        mov bp, ax
        mov dl, 16
.done:  ret

expanded:
        pop bx                  ; BX: load segment
        push cs
        pop ds
        mov si, RELOC_TABLE
        mov dx, bx
        xor di, di
reloc:  lodsb
        or al, al
        jz reloc_word
        xor ah, ah
place:  add di, ax
        mov ax, di
        and di, 0x0F
        mov cl, 4
        shr ax, cl
        add dx, ax
        mov es, dx
        add [es:di], bx
        jmp reloc
reloc_word:
        lodsw
        or ax, ax
        jnz .not_skip
        add dx, 0x0FFF
        jmp reloc
.not_skip:
        cmp ax, 1
        jne place

        mov ax, bx
        add ax, [cs:TABLE_SS]
        mov cx, [cs:TABLE_SP]
        add [cs:TABLE_CS], bx
        sub bx, 0x10
        mov ds, bx
        mov es, bx
        cli
        mov ss, ax
        mov sp, cx
        sti
        jmp far [cs:TABLE_IP]
