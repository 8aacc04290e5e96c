#!/usr/bin/env python3
"""Generates src/base/messages_tables.cpp, the message catalogue in its stored
encodings (Japanese EUC-JP, German code page 850, Spanish ISO-8859-1).

    python3 tools/gen_message_tables.py -o src/base/messages_tables.cpp

Without -o the file is written to standard output.
"""
import argparse
import sys

# The described catalogue holds 87 slots; the usage lines added after it follow.
SLOTS = 106

eng = [
"Vantrel",
" MPEG audio Layer III encoder  Copyright (C) 2026 The Vantrel Authors\n",
"Written by the Vantrel team; kernels for MMX, 3DNow! and SSE processors\n",
"benchmark mode: encoding generated noise, output discarded\n",
"illegal -m option", "illegal -b[r] option", "illegal -s option\n", "illegal -emp option\n",
"is rate zero?\n", "illegal -d option\n", "illegal -off option\n", "illegal -lpf option\n",
"illegal -o option\n", "illegal -cpu option\n", "illegal -priority option\n",
"illegal -readthread option\n", "not found\n", "illegal -riff option\n", "illegal -v option\n",
"illegal -offset option\n", "illegal option\n", "illegal -vb option\n", "illegal -th option\n",
"mono", "stereo", "j-stereo", "m/s stereo", "dual channel", "undefined",
"inp sampling-freq", "out sampling-freq", "bitrate", "input  file", "output file",
"\nEnd of encoding\ntime",
"This program is distributed WITHOUT ANY WARRANTY.\n",
"usage\n", "vantrel inputPCM [outputPCM] [options]\n\n", " inputPCM is input  wav file\n",
"if input.wav is `stdin' then stdin-mode\n", "outputPCM is output mp3 file (omissible)\n\n",
"options\n", "-b  kbps/-br bps  bitrate [kpbs/bps]\n", "-silent    dont' print progress report\n",
"-m {s,m,j} output form s:stereo, m:mono, j:j-stereo\n", "-nopsy     disable psycho-acoustics\n",
"-off       {3dn,mmx,kni(sse),e3dn}\n", "-v {0,..,9} VBR [0:high quality 9:high compression]\n",
"for only RAW-PCM input\n", "-offset    bytes skip header size\n",
"  -8bit    8bit-PCM [dflt 16bit-PCM]\n", "  -mono    mono-PCM [dflt stereo-PCM]\n",
"  -bswap   low, high byte swapping for 16bitPCM\n", "  -s kHz   freq of PCM [dflt 44.1kHz]\n",
"  -tos     for TownsOS\n", "-cpu n     the number of CPU(auto detected if unspecified)\n",
"-priority  num  Encode thread priority (10 if unspecified)\n",
"-readthread num  Read thread priority (No use if unspecified)\n",
"-d  kHz      change sampling-rate of output MP3\n", "-emp {n,c,5} de-emphasis\n",
"-lpf {on,off} 16kHz filter [dflt use if <= 128kbps; not use if >= 160kbps]\n",
"-delete      delete input file, after encoding\n", "-i           verify and overwrite\n",
"-o dir       change output directory\n",
"-riff {wave, rmp} wrapping format wave:RIFF/WAVE rmp:RIFF/RMP\n", "-test        benchmark mode\n",
"push return key.\n", "-lang {sjis,eucjp,eng,ger,esp} language\n",
"Complete", "Complete. no error", "Internal error", "Illegal parameter", "FPU is not found",
"Can't open input file", "Can't open output file", "Illegal input sampling frequency",
"Illegal output bitrate", "Illegal wave type", "Can't seek", "Interrupted", "Fail to write",
"check whether OS supports SSE.", "... yes.", "This OS doesn't support SSE instructions.",
"The number of CPU is", "\noverwrite?(y/n)", "delete",
# The usage lines after the described ones (slots 87 on), in every language.
"more options\n",
"-m {f,d}     f:forced mid/side, d:dual channel\n",
"-vb min max  VBR bitrate range [kbps]\n",
"-abr kbps    average bitrate: VBR steered to this mean\n",
"-hq          quality mode: slower, sounds better\n",
"-th a b      mid/side threshold and ratio\n",
"--notags     do not copy the input's tags\n",
"-batch [-j n] file/folder...  encode many files on n workers\n",
"-spc1, -spc2 kernels for particular processors\n",
"-debug       print the kernel choices\n",
"  -tos     8bit sign-and-magnitude PCM\n",
"tags: --tt title  --ta artist  --tl album  --ty year  --tn track[/total]\n",
"      --tg genre  --tc comment  --ti cover.png/.jpg\n",
"      --tv ID=text  --tv TXXX=description=text  other text frames\n",
"      --id3v1 also an ID3v1 tag  --id3v2.3 ID3v2.3 instead of 2.4\n",
"inputPCM: WAVE, AIFF, FLAC, Ogg, AU, CAF, W64, RF64; `-' is stdin/stdout\n",
"--replaygain  write the ReplayGain track gain and peak\n",
"-batch --replaygain-album  also the album gain, one per folder\n",
"--help, --version  print this usage or the version\n",
]
ger = [
"Vantrel",
" MPEG-Audio-Layer-III-Encoder  Copyright (C) 2026 Die Vantrel-Autoren\n",
"Geschrieben vom Vantrel-Team; Kernels für MMX-, 3DNow!- und SSE-Prozessoren\n",
"Benchmark-Modus: kodiert erzeugtes Rauschen, die Ausgabe wird verworfen\n",
"ungültige -m Option", "ungültige -b[r] Option", "ungültige -s Option\n", "ungültige -emp Option\n",
"ist die Rate null?\n", "ungültige -d Option\n", "ungültige -off Option\n", "ungültige -lpf Option\n",
"ungültige -o Option\n", "ungültige -cpu Option\n", "ungültige -priority Option\n",
"ungültige -readthread Option\n", "nicht gefunden\n", "ungültige -riff Option\n", "ungültige -v Option\n",
"ungültige -offset Option\n", "Ungütiger Option\n", "ungültige -vb Option\n", "ungültige -th Option\n",
"mono", "stereo", "j-stereo", "m/s stereo", "Zweikanal", "undefiniert",
"Eingangs-Abtastrate", "Ausgangs-Abtastrate", "Bitrate", "Eingabedatei", "Ausgabedatei",
"\nResult\nZeit",
"Dieses Programm wird ohne jede Gewährleistung verbreitet.\n",
"Aufruf\n", "vantrel Eingabe-PCM [Ausgabe-PCM] [Optionen]\n\n", " Eingabe-PCM ist die Eingabe-WAV-Datei\n",
"ist input.wav `stdin', wird die Standardeingabe gelesen\n", "Ausgabe-PCM ist die Ausgabe-MP3-Datei (optional)\n\n",
"Optionen\n", "-b  kbps/-br bps  Bitrate [kbps/bps]\n", "-silent    keine Fortschrittsanzeige\n",
"-m {s,m,j} Ausgabeform s:Stereo, m:Mono, j:Joint-Stereo\n", "-nopsy     Psychoakustik abschalten\n",
"-off       {3dn,mmx,kni(sse),e3dn}\n", "-v {0,..,9} VBR [0:hohe Qualität 9:hohe Kompression]\n",
"nur für RAW-PCM-Eingabe\n", "-offset    Bytes Kopfgröße überspringen\n",
"  -8bit    8bit-PCM [Standard 16bit-PCM]\n", "  -mono    Mono-PCM [Standard Stereo-PCM]\n",
"  -bswap   Bytes tauschen bei 16bit-PCM\n", "  -s kHz   Frequenz des PCM [Standard 44.1kHz]\n",
"  -tos     für TownsOS\n", "-cpu n     Anzahl der CPUs (automatisch, wenn nicht angegeben)\n",
"-priority  num  Priorität des Kodier-Threads (10, wenn nicht angegeben)\n",
"-readthread num  Priorität des Lese-Threads (keiner, wenn nicht angegeben)\n",
"-d  kHz      Ändert die Abtastrate der MP3-Ausgabe\n", "-emp {n,c,5} De-Emphasis\n",
"-lpf {on,off} 16kHz-Filter [Standard an bei <= 128kbps; aus bei >= 160kbps]\n",
"-delete      Eingabedatei nach dem Kodieren löschen\n", "-i           vor dem Überschreiben fragen\n",
"-o dir       Ausgabeverzeichnis ändern\n",
"-riff {wave, rmp} Hüllformat wave:RIFF/WAVE rmp:RIFF/RMP\n", "-test        Benchmark-Modus\n",
"Betätigen Sie die Enter-Taste.\n", "-lang {sjis,eucjp,eng,ger,esp} Sprache\n",
"Fertig", "Fertig. Kein Fehler", "Interner Fehler", "Ungültiger Parameter", "Keine FPU gefunden",
"Eingabedatei kann nicht geöffnet werden", "Ausgabedatei kann nicht geöffnet werden",
"Ungültige Eingangs-Abtastrate", "Ungültige Ausgangs-Bitrate", "Ungültiges Wave-Format",
"Suchen nicht möglich", "Unterbrechung!", "Schreiben fehlgeschlagen",
"Prüfe, ob das Betriebssystem SSE unterstützt.", "... ja.",
"Dieses Betriebssystem unterstützt keine SSE-Befehle.",
"Die Anzahl der CPUs ist", "\nüberschreiben? (j/n)", "löschen",
"weitere Optionen\n",
"-m {f,d}     f:erzwungenes Mitte/Seite, d:Zweikanal\n",
"-vb min max  VBR-Bitratenbereich [kbps]\n",
"-abr kbps    mittlere Bitrate: VBR auf diesen Mittelwert gesteuert\n",
"-hq          Qualitätsmodus: langsamer, klingt besser\n",
"-th a b      Mitte/Seite-Schwelle und Verhältnis\n",
"--notags     Tags der Eingabe nicht übernehmen\n",
"-batch [-j n] Datei/Ordner...  viele Dateien mit n Threads kodieren\n",
"-spc1, -spc2 Kernels für bestimmte Prozessoren\n",
"-debug       die Wahl der Kernels ausgeben\n",
"  -tos     8bit-PCM mit Vorzeichen und Betrag\n",
"Tags: --tt Titel  --ta Interpret  --tl Album  --ty Jahr  --tn Stück[/Anzahl]\n",
"      --tg Genre  --tc Kommentar  --ti Cover.png/.jpg\n",
"      --tv ID=Text  --tv TXXX=Beschreibung=Text  andere Textframes\n",
"      --id3v1 auch ein ID3v1-Tag  --id3v2.3 ID3v2.3 statt 2.4\n",
"Eingabe-PCM: WAVE, AIFF, FLAC, Ogg, AU, CAF, W64, RF64; `-' ist stdin/stdout\n",
"--replaygain  ReplayGain-Titelverstärkung und -Spitze schreiben\n",
"-batch --replaygain-album  auch die Albumverstärkung, je Ordner\n",
"--help, --version  diese Hilfe oder die Version ausgeben\n",
]
esp = [
"Vantrel",
" codificador de audio MPEG capa III  Copyright (C) 2026 Los autores de Vantrel\n",
"Escrito por el equipo de Vantrel; núcleos para procesadores MMX, 3DNow! y SSE\n",
"modo de prueba: codifica ruido generado y descarta la salida\n",
"opción -m incorrecta", "opción -b[r] incorrecta", "opción -s incorrecta\n", "opción -emp incorrecta\n",
"¿la frecuencia es cero?\n", "opción -d incorrecta\n", "opción -off incorrecta\n", "opción -lpf incorrecta\n",
"opción -o incorrecta\n", "opción -cpu incorrecta\n", "opción -priority incorrecta\n",
"opción -readthread incorrecta\n", "no encontrado\n", "opción -riff incorrecta\n", "opción -v incorrecta\n",
"opción -offset incorrecta\n", "opción incorrecta\n", "opción -vb incorrecta\n", "opción -th incorrecta\n",
"mono", "estéreo", "estéreo conjunto", "estéreo m/s", "canal dual", "indefinido",
"frec. de muestreo de entrada", "frec. de muestreo de salida", "tasa de bits", "fichero de entrada",
"fichero de salida",
"\nFin de la codificación\nTiempo",
"Este programa se distribuye SIN NINGUNA GARANTÍA.\n",
"uso\n", "vantrel entradaPCM [salidaPCM] [opciones]\n\n", " entradaPCM es el fichero wav de entrada\n",
"si input.wav es `stdin' se lee la entrada estándar\n", "salidaPCM es el fichero mp3 de salida (opcional)\n\n",
"opciones\n", "-b  kbps/-br bps  tasa de bits [kbps/bps]\n", "-silent    no mostrar el progreso\n",
"-m {s,m,j} forma de salida s:estéreo, m:mono, j:estéreo conjunto\n",
"-nopsy     desactivar la psicoacústica\n",
"-off       {3dn,mmx,kni(sse),e3dn}\n", "-v {0,..,9} VBR [0:alta calidad 9:alta compresión]\n",
"sólo para entrada RAW-PCM\n", "-offset    bytes tamaño de cabecera a saltar\n",
"  -8bit    PCM de 8 bits [por defecto 16 bits]\n", "  -mono    PCM mono [por defecto estéreo]\n",
"  -bswap   intercambiar bytes en PCM de 16 bits\n", "  -s kHz   frecuencia del PCM [por defecto 44.1kHz]\n",
"  -tos     para TownsOS\n", "-cpu n     número de CPU (automático si no se indica)\n",
"-priority  num  prioridad del hilo de codificación (10 si no se indica)\n",
"-readthread num  prioridad del hilo de lectura (ninguna si no se indica)\n",
"-d  kHz      cambiar la frecuencia de muestreo del MP3\n", "-emp {n,c,5} de-énfasis\n",
"-lpf {on,off} filtro de 16kHz [por defecto sí si <= 128kbps; no si >= 160kbps]\n",
"-delete      borrar el fichero de entrada al terminar\n", "-i           confirmar antes de sobreescribir\n",
"-o dir       cambiar el directorio de salida\n",
"-riff {wave, rmp} formato envolvente wave:RIFF/WAVE rmp:RIFF/RMP\n", "-test        modo de prueba de velocidad\n",
"pulse return.\n", "-lang {sjis,eucjp,eng,ger,esp} idioma\n",
"Finalizado", "Finalizado. sin errores", "Error interno", "Parámetro incorrecto", "No se encuentra la FPU",
"No se puede abrir el fichero de entrada", "No se puede abrir el fichero de salida",
"Frecuencia de muestreo de entrada incorrecta", "Tasa de bits de salida incorrecta",
"Tipo de wave incorrecto", "No se puede buscar", "Interrumpido", "Error de escritura",
"comprobando si el sistema operativo admite SSE.", "... sí.",
"Este sistema operativo no admite instrucciones SSE.",
"El número de CPU es", "\n¿sobreescribir?(s/n)", "borrar",
"más opciones\n",
"-m {f,d}     f:medio/lateral forzado, d:canal dual\n",
"-vb min max  intervalo de tasas VBR [kbps]\n",
"-abr kbps    tasa media: VBR dirigido a esta media\n",
"-hq          modo de calidad: más lento, suena mejor\n",
"-th a b      umbral y proporción de medio/lateral\n",
"--notags     no copiar las etiquetas de la entrada\n",
"-batch [-j n] fichero/carpeta...  codificar muchos ficheros con n hilos\n",
"-spc1, -spc2 núcleos para procesadores concretos\n",
"-debug       mostrar los núcleos elegidos\n",
"  -tos     PCM de 8 bits en signo y magnitud\n",
"etiquetas: --tt título  --ta artista  --tl álbum  --ty año  --tn pista[/total]\n",
"      --tg género  --tc comentario  --ti portada.png/.jpg\n",
"      --tv ID=texto  --tv TXXX=descripción=texto  otros marcos de texto\n",
"      --id3v1 también una etiqueta ID3v1  --id3v2.3 ID3v2.3 en vez de 2.4\n",
"entradaPCM: WAVE, AIFF, FLAC, Ogg, AU, CAF, W64, RF64; `-' es stdin/stdout\n",
"--replaygain  escribir la ganancia y el pico ReplayGain de la pista\n",
"-batch --replaygain-album  también la ganancia del álbum, una por carpeta\n",
"--help, --version  mostrar este uso o la versión\n",
]
jpn = [
"バントレル",
" MPEG オーディオ レイヤー3 エンコーダ  Copyright (C) 2026 Vantrel 作者一同\n",
"Vantrel チーム作、MMX, 3DNow!, SSE 用の処理を搭載\n",
"ベンチマークモード: 生成した雑音を符号化し、出力は捨てます\n",
"-m オプションが不正です", "-b[r] オプションが不正です", "-s オプションが不正です\n",
"-emp オプションが不正です\n", "周波数が0ですか?\n", "-d オプションが不正です\n",
"-off オプションが不正です\n", "-lpf オプションが不正です\n", "-o オプションが不正です\n",
"-cpu オプションが不正です\n", "-priority オプションが不正です\n", "-readthread オプションが不正です\n",
"見つかりません\n", "-riff オプションが不正です\n", "-v オプションが不正です\n",
"-offset オプションが不正です\n", "不正なオプションです\n", "-vb オプションが不正です\n",
"-th オプションが不正です\n",
"モノラル", "ステレオ", "ジョイントステレオ", "M/S ステレオ", "デュアルチャンネル", "未定義",
"入力サンプリング周波数", "出力サンプリング周波数", "ビットレート", "入力ファイル", "出力ファイル",
"\n符号化終了\n時間",
"このプログラムは無保証で配布されます。\n",
"使い方\n", "vantrel 入力PCM [出力PCM] [オプション]\n\n", " 入力PCM は入力 wav ファイル\n",
"input.wav が `stdin' なら標準入力モード\n", "出力PCM は出力 mp3 ファイル (省略可)\n\n",
"オプション\n", "-b  kbps/-br bps  ビットレート [kbps/bps]\n", "-silent    経過を表示しない\n",
"-m {s,m,j} 出力形式 s:ステレオ, m:モノラル, j:ジョイントステレオ\n",
"-nopsy     心理音響モデルを使わない\n",
"-off       {3dn,mmx,kni(sse),e3dn}\n", "-v {0,..,9} VBR [0:高音質 9:高圧縮]\n",
"RAW-PCM 入力専用\n", "-offset    bytes 読み飛ばすヘッダの大きさ\n",
"  -8bit    8bit-PCM [既定 16bit-PCM]\n", "  -mono    モノラルPCM [既定 ステレオPCM]\n",
"  -bswap   16bitPCM の上下バイトを入れ替える\n", "  -s kHz   PCM の周波数 [既定 44.1kHz]\n",
"  -tos     TownsOS 用\n", "-cpu n     CPU の数 (省略時は自動検出)\n",
"-priority  num  符号化スレッドの優先度 (省略時は10)\n",
"-readthread num  読み込みスレッドの優先度 (省略時は使わない)\n",
"-d  kHz      出力 MP3 のサンプリング周波数を変える\n", "-emp {n,c,5} ディエンファシス\n",
"-lpf {on,off} 16kHz フィルタ [既定 128kbps 以下で使う; 160kbps 以上で使わない]\n",
"-delete      符号化後に入力ファイルを削除する\n", "-i           上書きの前に確認する\n",
"-o dir       出力ディレクトリを変える\n",
"-riff {wave, rmp} 包む形式 wave:RIFF/WAVE rmp:RIFF/RMP\n", "-test        ベンチマークモード\n",
"リターンキーを押してください\n", "-lang {sjis,eucjp,eng,ger,esp} 言語\n",
"正常に終了しました", "正常に終了しました。エラーはありません", "内部エラー", "パラメータが不正です",
"FPU が見つかりません", "入力ファイルを開けません", "出力ファイルを開けません",
"入力サンプリング周波数が不正です", "出力ビットレートが不正です", "wave の形式が不正です",
"シークできません", "中断しました", "書き込みに失敗しました",
"OS が SSE に対応しているか調べます。", "... 対応しています。",
"この OS は SSE 命令に対応していません。",
"CPU の数は", "上書きしてよろしいですか?(y/n)", "削除",
"その他のオプション\n",
"-m {f,d}     f:強制ミッド/サイド, d:デュアルチャンネル\n",
"-vb min max  VBR のビットレート範囲 [kbps]\n",
"-abr kbps    平均ビットレート: この平均に合わせる VBR\n",
"-hq          高音質モード: 遅いが音が良い\n",
"-th a b      ミッド/サイドのしきい値と比率\n",
"--notags     入力のタグを引き継がない\n",
"-batch [-j n] ファイル/フォルダ...  n 個のスレッドで符号化\n",
"-spc1, -spc2 特定のプロセッサ向けのカーネル\n",
"-debug       選んだカーネルを表示する\n",
"  -tos     符号と絶対値の 8bit-PCM\n",
"タグ: --tt 曲名  --ta 演奏者  --tl アルバム  --ty 年  --tn 曲番号[/総数]\n",
"      --tg ジャンル  --tc コメント  --ti 画像.png/.jpg\n",
"      --tv ID=文字列  --tv TXXX=説明=文字列  その他のフレーム\n",
"      --id3v1 ID3v1 タグも付ける  --id3v2.3 2.4 の代わりに ID3v2.3\n",
"入力PCM: WAVE, AIFF, FLAC, Ogg, AU, CAF, W64, RF64; `-' は標準入出力\n",
"--replaygain  ReplayGain のトラックゲインとピークを書く\n",
"-batch --replaygain-album  フォルダごとのアルバムゲインも書く\n",
"--help, --version  この使い方かバージョンを表示する\n",
]


def enc_ger(i, s):
    if i == 58:
        assert s.count("Ä") == 1
        a, b = s.split("Ä")
        return a.encode("cp850") + b"\xc4" + b.encode("cp850")
    assert "Ä" not in s
    return s.encode("cp850")


def encoded_tables():
    return [
        ("Japanese, EUC-JP (JIS X 0208)", [s.encode("euc_jp") for s in jpn]),
        ("English, ASCII", [s.encode("ascii") for s in eng]),
        ("German, code page 850 (slot 58 holds one ISO-8859-1 byte)",
         [enc_ger(i, s) for i, s in enumerate(ger)]),
        ("Spanish, ISO-8859-1", [s.encode("latin-1") for s in esp]),
    ]


def lit(b):
    out = []
    for c in b:
        if c == 10:
            out.append("\\n")
        elif c == 34:
            out.append('\\"')
        elif c == 92:
            out.append("\\\\")
        elif c == 37:
            raise SystemExit("percent in text")
        elif 32 <= c < 127:
            out.append(chr(c))
        else:
            out.append("\\%03o" % c)
    return '"' + "".join(out) + '"'


def check(tables):
    for name, t in tables:
        assert len(t) == SLOTS, (name, len(t))
        for i, b in enumerate(t):
            assert len(b) <= 99, (name, i, len(b))
            if name.startswith("Jap"):
                # only two-byte JIS X 0208 characters beside ASCII
                k = 0
                while k < len(b):
                    if b[k] >= 0x80:
                        assert 0xA1 <= b[k] <= 0xFE and 0xA1 <= b[k + 1] <= 0xFE, (i, b)
                        k += 2
                    else:
                        k += 1


def render(tables):
    o = []
    o.append("// Generated by tools/gen_message_tables.py; regenerate instead of editing.")
    o.append("// Message texts of the four languages, byte for byte in their stored")
    o.append("// encodings. Non-ASCII bytes are written as octal escapes so that this file")
    o.append("// stays ASCII. The tables are read-only: the Shift_JIS form of the Japanese")
    o.append("// one is a copy that base/messages.cpp converts once.")
    o.append('#include "base/message_tables.h"')
    o.append("")
    o.append("namespace vantrel {")
    o.append("")
    o.append("// clang-format off")
    o.append("const char message_tables[4][kMessageSlots][kMessageBytes] = {")
    for name, t in tables:
        o.append("    // " + name)
        o.append("    {")
        for i, b in enumerate(t):
            o.append("        /* %2d */ %s," % (i, lit(b)))
        o.append("    },")
    o.append("};")
    o.append("// clang-format on")
    o.append("")
    o.append("}  // namespace vantrel")
    return "\n".join(o) + "\n"


def main():
    parser = argparse.ArgumentParser(
        description="Write the message tables source (src/base/messages_tables.cpp).")
    parser.add_argument("-o", "--output", metavar="PATH",
                        help="write to PATH instead of standard output")
    args = parser.parse_args()
    tables = encoded_tables()
    check(tables)
    text = render(tables)
    if args.output:
        with open(args.output, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
