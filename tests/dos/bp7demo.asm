; BP7DEMO.EXE: a small DOS program laid out like a Borland Pascal 7 program
; that uses the CRT unit. It runs under DOSBox and proves the two Delay
; repairs by execution: unrepaired, the CRT unit's start-up calibration
; overflows its DIV on a fast machine and the System unit's divide-error
; handler ends the program with "Runtime error 200 at ssss:oooo."; repaired,
; the main program prints its own line "BP7DEMO OK".
;
;   nasm -f bin -o BP7DEMO.EXE bp7demo.asm                      calls Delay
;   nasm -f bin -DNO_DELAY_CALL -o BP7DEMO.EXE bp7demo.asm      never refers to Delay
;   nasm -f bin -DEXIT_THROUGH_CRT -o BP7DEMO.EXE bp7demo.asm   calls Delay, then ends
;        through the CRT unit's exit routine (exit code 255), as on Ctrl+Break
;   nasm -f bin -DWAIT_FOR_KEY -o BP7DEMO.EXE bp7demo.asm       calls Delay, then waits
;        for a key before it ends, as many real programs do
;   nasm -f bin -DSYSTEM_PREFIX -o BP7DEMO.EXE bp7demo.asm      (with or without
;        NO_DELAY_CALL) a patched runtime: the System unit starts with a
;        processor check that falls through to the stock start at 0025h and
;        keeps MOV AX,00FFh at 014Ah, Halt at 014Dh; the CRT unit's Delay
;        lies at 02C1h and its delay loop at 02DFh
;   nasm -f bin -DALIGNED -o BP7DEMO.EXE bp7demo.asm            (with or without
;        SYSTEM_PREFIX) a rebuilt runtime whose routines are word-aligned:
;        Delay at 02BFh is followed by the filler 87 DB (XCHG BX,BX), its
;        near call reaches the delay loop at 02DFh with displacement 0007h,
;        and the loop is followed by 87 DB too
;   nasm -f bin -DTIMING -o BP7DEMO.EXE bp7demo.asm             (with any of the
;        layouts) calls Delay(1000) three times and prints the BIOS ticks
;        (18.2 a second) each call took: "DELAY 1000 MS: 18 TICKS"
;   nasm -f bin -DREAD_TAIL -o BP7DEMO.EXE bp7demo.asm          reads the first 16
;        bytes behind its own load image (overlay data appended to the file,
;        found from the file's own MZ header, as the Borland overlay manager
;        finds it) and prints them: "TAIL: ................"
;
; The file is written by hand: MZ header, relocation table, then the load
; image with four code and data segments and the stack behind them:
;
;   main program  segment 0      entry: far calls to System:0000 and CRT:000D
;   CRT unit      exit routine 0000h, initialisation 000Dh, set-up 003Bh with
;                 the calibration at 0078h (divisor at 008Fh), Delay 02A8h,
;                 delay loop 02C6h; unit offset 0005h lies inside the exit
;                 routine, where the Delay-routine repair puts its compare routine
;   System unit   start-up code at 0000h, MOV AX,00FFh at 0113h, Halt at 0116h,
;                 the divide-error handler
;   data segment  the runtime's variables and the texts
;   stack         1 KB, not stored in the file
;
; Every segment word in the code has an entry in the relocation table; the
; entries name the word as unit offset and unit segment, as TLINK writes them.

        bits 16
        cpu 8086

%define PARA(label) (((label) - image) >> 4)

; A far call whose segment word the loader fixes up.
%macro FARCALL 2        ; unit start label, offset within the unit
        db 0x9A
        dw %2
        dw PARA(%1)
%endmacro

; One relocation entry: the segment word at `site`, named relative to the
; start of the unit that holds it.
%macro RELOC 2          ; unit start label, site label
        dw (%2) - (%1)
        dw PARA(%1)
%endmacro

STACK_BYTES equ 0x400

%ifndef TIMING_CALLS
%define TIMING_CALLS 3
%endif

%ifdef SYSTEM_PREFIX
SYS_EXIT255 equ 0x14A
%else
SYS_EXIT255 equ 0x113
%endif
%ifdef ALIGNED
CRT_DELAY_LOOP equ 0x2DF
CRT_DELAY equ 0x2BF
%elifdef SYSTEM_PREFIX
CRT_DELAY_LOOP equ 0x2DF
CRT_DELAY equ CRT_DELAY_LOOP - 30
%else
CRT_DELAY_LOOP equ 0x2C6
CRT_DELAY equ CRT_DELAY_LOOP - 30
%endif
SYS_HALT equ SYS_EXIT255 + 3

; ---------------------------------------------------------------- MZ header

header:
        db 'MZ'
        dw (file_end - header) % 512            ; bytes in the last page
        dw (file_end - header + 511) / 512      ; pages
        dw (reloc_end - reloc_table) / 4        ; relocation entries
        dw (image - header) / 16                ; header paragraphs
        dw STACK_BYTES / 16                     ; minalloc: the stack
        dw 0xFFFF                               ; maxalloc
        dw PARA(file_end)                       ; SS: behind the stored image
        dw STACK_BYTES                          ; SP
        dw 0                                    ; checksum
        dw entry - main_start                   ; IP
        dw PARA(main_start)                     ; CS
        dw reloc_table - header                 ; relocation table at 1Ch
        dw 0                                    ; overlay

reloc_table:
        RELOC main_start, main_sys_init + 3
        RELOC main_start, main_crt_init + 3
%ifndef NO_DELAY_CALL
        RELOC main_start, main_delay + 3
%endif
%ifdef EXIT_THROUGH_CRT
        RELOC main_start, main_break + 3
%endif
%ifdef TIMING
        RELOC main_start, main_timed_delay + 3
        RELOC main_start, main_timing_ds + 1
%endif
        RELOC main_start, main_halt + 3
        RELOC crt_start, crt_exit_call + 3      ; CRT:0009h, moved to 0003h by the repair
        RELOC crt_start, crt_reset_call + 3     ; CRT:0024h
        RELOC crt_start, crt_rewrite_call + 3   ; CRT:0037h
        RELOC sys_start, sys_stock + 1          ; MOV DX,DATA at the System unit's start
        RELOC sys_start, sys_halt_ds + 1        ; MOV DX,DATA in Halt
        RELOC sys_start, sys_int00_ds + 1       ; MOV DX,DATA in the divide-error handler
reloc_end:

        align 16, db 0
image:

; ---------------------------------------------------------------- main program

main_start:
entry:
main_sys_init:
        FARCALL sys_start, 0x0000               ; System unit initialisation
main_crt_init:
        FARCALL crt_start, 0x000D               ; CRT unit initialisation
        push bp
        mov bp, sp
%ifndef NO_DELAY_CALL
        mov ax, 1
        push ax
main_delay:
        FARCALL crt_start, crt_delay - crt_start        ; Delay(1)
%endif
%ifdef READ_TAIL
        call main_read_tail
%endif
%ifdef TIMING
        mov word [timing_left - data_start], TIMING_CALLS
main_timed:
        mov es, [seg0040 - data_start]          ; the BIOS tick count's low word
        mov ax, [es:0x006C]
        mov [timing_start - data_start], ax
        mov ax, 1000
        push ax
main_timed_delay:
        FARCALL crt_start, crt_delay - crt_start        ; Delay(1000)
main_timing_ds:
        mov ax, PARA(data_start)                ; Delay may leave any register
        mov ds, ax                              ; but DS, which is kept anyway
        mov es, [seg0040 - data_start]
        mov ax, [es:0x006C]
        sub ax, [timing_start - data_start]
        call main_write_ticks
        dec word [timing_left - data_start]
        jnz main_timed
%endif
        mov ah, 0x40                            ; write the program's own line
        mov bx, 1                               ; to standard output
        mov cx, ok_text_end - ok_text
        mov dx, ok_text - data_start
        int 0x21
%ifdef WAIT_FOR_KEY
        xor ah, ah                              ; wait for a key
        int 0x16
%endif
%ifdef EXIT_THROUGH_CRT
main_break:
        FARCALL crt_start, crt_break - crt_start        ; does not return
%endif
        pop bp
        xor ax, ax
main_halt:
        FARCALL sys_start, SYS_HALT             ; Halt(0)

%ifdef READ_TAIL
; Opens the program's own file (its path follows the environment's strings),
; reads the MZ header's page counts, seeks to the end of the load image they
; give, reads 16 bytes there and writes "TAIL: " and them; "TAIL MISSING" when
; any step fails.
main_read_tail:
        mov es, [prefix_seg - data_start]
        mov es, [es:0x2C]                       ; the environment
        xor di, di
.scan:  cmp word [es:di], 0                     ; the end of its strings
        je .path
        inc di
        jmp .scan
.path:  add di, 4                               ; the zeros and the string count
        push ds
        push es
        pop ds
        mov dx, di
        mov ax, 0x3D00                          ; open for reading
        int 0x21
        pop ds
        jc .fail
        mov bx, ax
        mov ah, 0x3F                            ; the header's first 6 bytes
        mov cx, 6
        mov dx, tail_header - data_start
        int 0x21
        jc .fail
        mov ax, [tail_header - data_start + 4]  ; pages
        mov cx, [tail_header - data_start + 2]  ; bytes in the last page, 0: all 512
        jcxz .whole
        dec ax
.whole: mov dx, 512
        mul dx
        add ax, cx
        adc dx, 0
        mov cx, dx                              ; CX:DX = the image's end
        mov dx, ax
        mov ax, 0x4200
        int 0x21
        jc .fail
        mov ah, 0x3F
        mov cx, 16
        mov dx, tail_bytes - data_start
        int 0x21
        jc .fail
        cmp ax, 16
        jne .fail
        mov ah, 0x3E
        int 0x21
        mov dx, tail_text - data_start
        mov cx, tail_text_end - tail_text
        jmp .write
.fail:  mov dx, tail_missing - data_start
        mov cx, tail_missing_end - tail_missing
.write: mov ah, 0x40
        mov bx, 1
        int 0x21
        ret
%endif

%ifdef TIMING
; Writes "DELAY 1000 MS: n TICKS" with AX as n in decimal.
main_write_ticks:
        mov di, ticks_digits_end - data_start
        mov bx, 10
.digit: xor dx, dx
        div bx
        add dl, '0'
        dec di
        mov [di], dl
        or ax, ax
        jnz .digit
        mov si, di                              ; the digits, right-aligned
        mov di, ticks_number - data_start       ; moved behind the label
.copy:  mov al, [si]
        mov [di], al
        inc si
        inc di
        cmp si, ticks_digits_end - data_start
        jne .copy
        mov si, ticks_tail - data_start
.tail:  mov al, [si]
        mov [di], al
        inc si
        inc di
        cmp si, ticks_tail_end - data_start
        jne .tail
        mov ah, 0x40
        mov bx, 1
        mov cx, di
        sub cx, ticks_text - data_start
        mov dx, ticks_text - data_start
        int 0x21
        ret
%endif

        align 16, db 0

; ---------------------------------------------------------------- CRT unit

crt_start:

; 0000h: the exit routine, reached on Ctrl+Break: Halt(255).
crt_exit:
        push bp
        mov bp, sp
        mov ax, 0x00FF
crt_exit_call:
        FARCALL sys_start, SYS_HALT
        pop bp
        ret

; 000Dh: the initialisation, target of the start-up far call.
crt_init:
        push bp
        mov bp, sp
        call crt_setup
        mov di, input_rec - data_start          ; AssignCrt(Input); Reset(Input)
        push ds
        push di
        push cs
        call crt_assign
        mov di, input_rec - data_start
        push ds
        push di
crt_reset_call:
        FARCALL sys_start, sys_reset - sys_start
        mov di, output_rec - data_start         ; AssignCrt(Output); Rewrite(Output)
        push ds
        push di
        push cs
        call crt_assign
        mov di, output_rec - data_start
        push ds
        push di
crt_rewrite_call:
        FARCALL sys_start, sys_rewrite - sys_start
        pop bp
        retf

; 003Bh: the set-up that calibrates Delay (initialisation + 46).
crt_setup:
        times 0x71 - ($ - crt_start) nop        ; the real unit sets up the screen here
        mov es, [seg0040 - data_start]
        mov di, 0x006C                          ; ES:DI = 0040:006Ch, the BIOS tick count

; 0078h: the calibration (initialisation + 46 + 61).
crt_calibration:
        mov bl, [es:di]
.wait:  cmp bl, [es:di]                         ; wait for the next tick
        je .wait
        mov bl, [es:di]
        mov ax, 0xFFE4
        cwd
        call crt_delay_loop                     ; count passes until the tick after
        not ax
        not dx
crt_divisor_word equ $ + 1                      ; 008Fh: the divisor
        mov cx, 55
        div cx                                  ; overflows on a fast machine
        mov [delay_count - data_start], ax
        ret

; AssignCrt(var F): F is left alone.
crt_assign:
        retf 4

; Ends the program through the exit routine, as a Ctrl+Break would.
crt_break:
        call crt_exit
        retf

; 02A8h (prefixed 02C1h, aligned 02BFh): Delay(ms): DelayCnt passes of the delay loop for each millisecond;
; ES:DI = 0040:0000 never changes, so only the count ends a pass.
        times CRT_DELAY - ($ - crt_start) db 0
crt_delay:
        db 0x8B, 0xDC                           ; mov bx,sp
        mov cx, [ss:bx + 4]
        jcxz .done
        mov es, [seg0040 - data_start]
        db 0x33, 0xFF                           ; xor di,di
        mov bl, [es:di]
.ms:    mov ax, [delay_count - data_start]
        db 0x33, 0xD2                           ; xor dx,dx
        call crt_delay_loop
        loop .ms
.done:  retf 2
%ifdef ALIGNED
        db 0x87, 0xDB                           ; xchg bx,bx: the filler to the loop
%endif

; 02C6h (prefixed or aligned 02DFh): the delay loop: counts DX:AX down until it runs out or ES:[DI]
; differs from BL.
crt_delay_loop:
        db 0x2D                                 ; sub ax,1
        dw 1
        sbb dx, 0
        jb .out
        cmp bl, [es:di]
        je crt_delay_loop
.out:   ret
crt_loop_end:
%ifdef ALIGNED
        db 0x87, 0xDB
%endif

%if crt_setup - crt_start != 0x3B || crt_calibration - crt_start != 0x78 || crt_delay - crt_start != CRT_DELAY || crt_delay_loop - crt_start != CRT_DELAY_LOOP || crt_loop_end - crt_start != CRT_DELAY_LOOP + 14
%error the pieces of the CRT unit are not at their places
%endif

        align 16, db 0

; ---------------------------------------------------------------- System unit

sys_start:
%ifdef SYSTEM_PREFIX
; 0000h: the patched runtime's processor check, target of the first start-up
; far call. On an 8086 60h is a conditional jump and the check ends the
; program through code that this demo never reaches; on a 186 or later
; PUSHA, STC and JB go to the POPA in front of the stock start.
        db 0xF8, 0x60, 0xF9, 0x72, 0x1F, 0x8B, 0xDC, 0x36, 0xC5, 0x1F, 0x83, 0xC3, 0x05
        db 0x80, 0x7F, 0xFB, 0x9A, 0x74, 0xF7, 0x80, 0x7F, 0xFB, 0xC8, 0x75, 0x0C, 0xBB
        db 0xD2, 0x00, 0xE8, 0x0B, 0x02, 0xB0, 0xFE, 0xE9, 0xFE, 0x01, 0x61
%endif
; The initialisation (at 0000h in the stock unit). The bytes at 09h (XOR),
; 0Bh (CALL near) and 2Bh (MOV [mem],AX) from its start are those of
; Borland Pascal 7.
sys_stock:
        mov dx, PARA(data_start)
        mov ds, dx
        mov [prefix_seg - data_start], es
        db 0x33, 0xED                           ; xor bp,bp
        call sys_hook_vectors
        xor ax, ax
        jmp short .store
        times 0x2B - ($ - sys_stock) nop
.store: mov [in_out_res - data_start], ax
        retf

; Reset(var F) and Rewrite(var F): nothing to open.
sys_reset:
        retf 4
sys_rewrite:
        retf 4

; Keeps the divide-error vector and points it at the handler below.
sys_hook_vectors:
        mov ax, 0x3500
        int 0x21
        mov [save_int00 - data_start], bx
        mov [save_int00 - data_start + 2], es
        push ds
        push cs
        pop ds
        mov dx, sys_int00 - sys_start
        mov ax, 0x2500
        int 0x21
        pop ds
        ret

; Writes AX as four hexadecimal digits to DS:DI and advances DI.
sys_hex4:
        mov dx, ax
        mov cx, 4
.digit: push cx
        mov cl, 4
        rol dx, cl
        pop cx
        mov al, dl
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   mov [di], al
        inc di
        loop .digit
        ret

        times SYS_EXIT255 - ($ - sys_start) nop

; 0113h (prefixed 014Ah): the exit with code 255 that the CRT unit's exit routine stands for.
sys_exit255:
        mov ax, 0x00FF
; 0116h (prefixed 014Dh): Halt: restores the divide-error vector and ends the program with
; the exit code in AX.
sys_halt:
sys_halt_ds:
        mov dx, PARA(data_start)
        mov ds, dx
        sti
        push ax
        push ds
        lds dx, [save_int00 - data_start]
        mov ax, 0x2500
        int 0x21
        pop ds
        pop ax
        mov ah, 0x4C
        int 0x21

; Interrupt 0, the divide error: "Runtime error 200 at ssss:oooo." with the
; address of the DIV relative to the start of the image, then Halt(200).
sys_int00:
        pop si                                  ; offset of the DIV
        pop bx                                  ; its segment
        popf
sys_int00_ds:
        mov dx, PARA(data_start)
        mov ds, dx
        sub bx, [prefix_seg - data_start]
        sub bx, 0x10
        mov ax, bx
        mov di, rte_address - data_start
        call sys_hex4
        inc di                                  ; the colon
        mov ax, si
        call sys_hex4
        mov ah, 0x40
        mov bx, 1
        mov cx, rte_text_end - rte_text
        mov dx, rte_text - data_start
        int 0x21
        mov ax, 200
        jmp sys_halt

%if sys_exit255 - sys_start != SYS_EXIT255 || sys_halt - sys_start != SYS_HALT
%error the System unit's exit code is not at its place
%endif

        align 16, db 0

; ---------------------------------------------------------------- data segment

data_start:
prefix_seg:     dw 0
seg0040:        dw 0x0040
delay_count:    dw 0
in_out_res:     dw 0
save_int00:     dd 0
input_rec:      times 16 db 0
output_rec:     times 16 db 0
ok_text:        db 'BP7DEMO OK', 13, 10
ok_text_end:
%ifdef READ_TAIL
tail_header:    times 6 db 0
tail_text:      db 'TAIL: '
tail_bytes:     times 16 db '?'
                db 13, 10
tail_text_end:
tail_missing:   db 'TAIL MISSING', 13, 10
tail_missing_end:
%endif
%ifdef TIMING
timing_left:    dw 0
timing_start:   dw 0
ticks_digits:   times 5 db 0
ticks_digits_end:
ticks_text:     db 'DELAY 1000 MS: '
ticks_number:   times 5 + ticks_tail_end - ticks_tail db 0
ticks_tail:     db ' TICKS', 13, 10
ticks_tail_end:
%endif
rte_text:       db 'Runtime error 200 at '
rte_address:    db '0000:0000.', 13, 10
rte_text_end:

        align 16, db 0
file_end:
