#!/usr/bin/env bash
# Draws the launcher page's own artwork and writes it into dist/launcher:
#   img/arte-fundo.webp   background art, 1100 x 619, lossy WebP
#   img/*.png             frame, bar, button, square button, panel and rule pieces
#   video/fundo.webm      background video, VP9, 960 x 418, 24 fps, 16 s, no sound
#   the pointer image     32 x 32 PNG, written into launcher.css as a data address
# Everything is drawn from fixed seeds, so a run gives the same pictures again.
# Needs ImageMagick (convert), webp (cwebp) and ffmpeg with libvpx-vp9.
#
#   bash ferramentas/arte/gerar.sh            everything
#   ORVALDA_SO_IMAGENS=1 bash ...             skip the video (the slow part)
set -euo pipefail
cd "$(dirname "$0")/../.."
DIST=dist/launcher
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$DIST/img" "$DIST/video"

L=1100 A=619

# A ridge line as polygon points: a random walk between two heights, closed at the bottom.
cordilheira() { # semente, y médio, amplitude, passo, largura, altura
  awk -v s="$1" -v ym="$2" -v amp="$3" -v passo="$4" -v W="$5" -v H="$6" 'BEGIN {
    srand(s); y = ym; pts = "0," H
    for (x = 0; x <= W + passo; x += passo) {
      y += (rand() - 0.5) * amp
      if (y < ym - amp * 1.6) y = ym - amp * 1.6
      if (y > ym + amp * 1.2) y = ym + amp * 1.2
      pts = pts " " x "," int(y)
    }
    print pts " " W "," H
  }'
}

# ---- background art -------------------------------------------------------------------------
# Sky: near-black at the top, a smouldering band at the horizon.
convert \( -size ${L}x260 gradient:'#07060b-#140b10' \) \
        \( -size ${L}x200 gradient:'#140b10-#3b160b' \) \
        \( -size ${L}x159 gradient:'#3b160b-#1a0a06' \) -append "$TMP/ceu.png"

# The dying star: a wide ember glow low on the left, with a small hot core.
convert -size 900x900 radial-gradient:'#ff8a3a-none' -channel A -evaluate multiply 0.6 +channel "$TMP/brilho.png"
convert -size 160x160 radial-gradient:'#fff0c8-none' "$TMP/nucleo.png"
convert "$TMP/ceu.png" \
        \( "$TMP/brilho.png" \) -geometry -230-110 -compose screen -composite \
        \( "$TMP/nucleo.png" \) -geometry +150+210 -compose screen -composite "$TMP/ceu2.png"

# Stars in the upper sky, a few of them larger and warmer.
convert -size ${L}x${A} xc:black -seed 7 +noise Random -channel G -separate +channel \
        -threshold 99.8% \( -size ${L}x${A} gradient:white-black -level 0,60% \) \
        -compose multiply -composite "$TMP/estrelas.png"
convert -size ${L}x${A} xc:black -seed 8 +noise Random -channel G -separate +channel \
        -threshold 99.97% \( -size ${L}x${A} gradient:white-black -level 0,55% \) -compose multiply -composite \
        -morphology dilate disk:1.5 -blur 0x1.5 -level 0,60% \
        \( +clone -fill '#ffd9a0' -colorize 100 \) -compose multiply -composite "$TMP/estrelas2.png"
convert "$TMP/ceu2.png" \( "$TMP/estrelas.png" -level 0,160% -evaluate multiply 0.8 \) -compose screen -composite \
        "$TMP/estrelas2.png" -compose screen -composite "$TMP/fundo1.png"

# Three ridges, far to near, each darker and more jagged.
convert "$TMP/fundo1.png" \
  -fill '#3a1a10' -draw "polygon $(cordilheira 11 360 70 26 $L $A)" \
  -fill '#1f0f0a' -draw "polygon $(cordilheira 23 430 80 34 $L $A)" \
  -fill '#0d0707' -draw "polygon $(cordilheira 31 505 70 44 $L $A)" "$TMP/fundo2.png"

# A ruined watchtower on the near ridge, one window still lit.
convert "$TMP/fundo2.png" -fill '#080505' \
  -draw "polygon 150,619 158,300 150,300 150,282 196,282 196,300 188,300 196,619" \
  -draw "polygon 146,284 173,236 200,284" \
  -draw "polygon 200,350 214,338 228,350 224,619 204,619" \
  -draw "polygon 110,619 120,470 150,470 150,619" \
  -fill '#ffb45a' -draw "rectangle 169,318 176,330" \
  \( -size 60x60 radial-gradient:'#ff9a3c-none' \) -geometry +143+295 -compose screen -composite \
  "$TMP/fundo3.png"

# Low fog lit from the left, and embers drifting up from the valley on the left.
convert -size ${A}x${L} gradient: -rotate 90 -negate "$TMP/esq.png"
convert -size ${L}x${A} xc:black -seed 19 +noise Random -channel R -separate +channel \
        -blur 0x40 -level 48%,70% \( -size ${L}x${A} gradient:black-white -level 45%,100% \) \
        -compose multiply -composite \( "$TMP/esq.png" -level 0,140% \) \
        -compose multiply -composite \( +clone -fill '#c8642a' -colorize 100 \) -compose multiply -composite "$TMP/nevoa.png"
convert -size ${L}x${A} xc:black -seed 5 +noise Random -channel B -separate +channel -threshold 99.9% \
        \( -size ${L}x${A} gradient:black-white -level 30%,90% \) -compose multiply -composite \
        \( "$TMP/esq.png" -level 35%,100% \) -compose multiply -composite \
        -morphology dilate disk:1 -blur 0x1.4 -level 0,35% \( +clone -fill '#ffa24a' -colorize 100 \) \
        -compose multiply -composite "$TMP/brasas.png"
convert "$TMP/fundo3.png" "$TMP/nevoa.png" -compose screen -composite \
        "$TMP/brasas.png" -compose screen -composite \
        \( -size ${L}x${A} radial-gradient:'none-#000000' -channel A -evaluate multiply 0.55 +channel \) \
        -compose over -composite "$TMP/arte.png"
cwebp -quiet -q 82 -m 6 "$TMP/arte.png" -o "$DIST/img/arte-fundo.webp"

# ---- pieces: frame, bar, buttons, panel, rule ----------------------------------------------
OURO='#e9c27a' OURO_FORTE='#f0ce8c' VIDRO='#0e1017'
cantos() { # largura, altura: gold corner brackets 14 px long
  local w=$1 h=$2
  echo "line 4,4 18,4 line 4,4 4,18 line $((w-5)),4 $((w-19)),4 line $((w-5)),4 $((w-5)),18" \
       "line 4,$((h-5)) 18,$((h-5)) line 4,$((h-5)) 4,$((h-19))" \
       "line $((w-5)),$((h-5)) $((w-19)),$((h-5)) line $((w-5)),$((h-5)) $((w-5)),$((h-19))"
}
convert -size 900x560 xc:none -stroke '#0a0908' -strokewidth 14 -fill none -draw "rectangle 7,7 892,552" \
        -stroke "$OURO" -strokewidth 1 -draw "rectangle 17,17 882,542" \
        -stroke "rgba(226,190,120,.45)" -draw "rectangle 21,21 878,538" \
        -stroke "$OURO_FORTE" -draw "$(cantos 900 560)" \
        -stroke none -fill "$OURO" -draw "polygon 450,2 458,10 450,18 442,10" \
        -draw "polygon 450,542 458,550 450,558 442,550" "$DIST/img/moldura-completa.png"
convert -size 512x32 xc:none -fill 'rgba(5,7,11,.8)' -stroke "rgba(226,190,120,.5)" -draw "roundrectangle 1,8 510,23 3,3" \
        \( -size 300x12 gradient:'#ffe3a6-#b98a3e' \) -geometry +3+10 -compose over -composite \
        -stroke "$OURO_FORTE" -fill none -draw "line 0,16 6,10 line 0,16 6,22 line 511,16 505,10 line 511,16 505,22" \
        "$DIST/img/barra-xp09.png"
convert -size 320x80 xc:none -fill "rgba(9,11,17,.85)" -stroke "$OURO" -draw "roundrectangle 2,2 317,77 4,4" \
        -stroke "rgba(240,206,140,.9)" -draw "$(cantos 320 80)" \
        \( -size 316x30 gradient:'rgba(255,227,166,.18)-none' \) -geometry +2+3 -compose screen -composite \
        "$DIST/img/botao.png"
convert -size 96x96 xc:none -fill "rgba(9,11,17,.85)" -stroke "$OURO" -draw "roundrectangle 2,2 93,93 4,4" \
        -stroke "rgba(240,206,140,.9)" -draw "$(cantos 96 96)" \
        -stroke none -fill "$OURO" -draw "polygon 48,30 66,48 48,66 30,48" -fill "$VIDRO" -draw "circle 48,48 48,41" \
        "$DIST/img/botao-quadrado.png"
convert -size 430x300 gradient:'rgba(14,16,23,.86)-rgba(9,11,17,.8)' -stroke "rgba(226,190,120,.4)" -fill none \
        -draw "rectangle 0,0 429,299" -stroke "$OURO_FORTE" -draw "$(cantos 430 300)" "$DIST/img/mold-painel-liso.png"
convert -size 3x300 gradient:none-"$OURO" -rotate 90 "$TMP/fio-a.png"
convert "$TMP/fio-a.png" -flop "$TMP/fio-b.png"
convert "$TMP/fio-a.png" "$TMP/fio-b.png" +append -gravity center -background none -extent 600x9 \
        -fill "$OURO_FORTE" -draw "polygon 300,0 304,4 300,8 296,4" "$DIST/img/fio.png"
for f in "$DIST"/img/*.png; do convert "$f" -strip -define png:compression-level=9 "$f"; done

# ---- pointer: a gold arrow with a dark edge, hot spot at 8,6 -------------------------------
convert -size 32x32 xc:none -stroke '#1a1006' -strokewidth 1.6 -fill '#f4b95e' \
        -draw "polygon 8,6 8,26 13,21.5 17,29.5 20.5,28 16.5,20 23,20" \
        -stroke none -fill '#fff0c4' -draw "polygon 9.5,9.5 9.5,21.5 12.5,18.5" \
        -strip "$TMP/ponteiro.png"
ponteiro=$(base64 -w0 "$TMP/ponteiro.png")
sed -i "s#^  --ponteiro: url(\"data:image/png;base64,[^\"]*\");#  --ponteiro: url(\"data:image/png;base64,${ponteiro}\");#" "$DIST/launcher.css"
grep -q "base64,${ponteiro}" "$DIST/launcher.css" || { echo "launcher.css has no --ponteiro line to fill" >&2; exit 1; }

[ -n "${ORVALDA_SO_IMAGENS:-}" ] && exit 0

# ---- background video ----------------------------------------------------------------------
# The art, wider and cropped to the video's shape, breathing slowly; two layers of embers rise
# and a fog band drifts, each moving exactly one tile per 16 s so that the loop has no seam.
convert "$TMP/arte.png" -resize 1920x1080 -gravity center -crop 1920x836+0+60 +repage "$TMP/quadro.png"
brasas_tile() { # semente, altura, limiar, raio
  convert -size 960x"$2" xc:black -seed "$1" +noise Random -channel G -separate +channel -threshold "$3" \
          -morphology dilate disk:"$4" -blur 0x1.4 -level 0,45% -fill '#ffa24a' -tint 100 "$TMP/t$1.png"
  convert "$TMP/t$1.png" "$TMP/t$1.png" -append "$TMP/brasas$1.png"
}
brasas_tile 41 640 99.985% 1
brasas_tile 43 480 99.98% 0.6
convert -size 960x418 xc:black -seed 47 +noise Random -channel R -separate +channel -blur 0x36 -level 50%,72% \
        \( -size 960x418 gradient:black-white -level 30%,100% \) -compose multiply -composite \
        -fill '#c8642a' -tint 100 "$TMP/n1.png"
convert "$TMP/n1.png" "$TMP/n1.png" +append "$TMP/nevoa-v.png"
ffmpeg -v error -y -loop 1 -framerate 24 -i "$TMP/quadro.png" \
  -loop 1 -framerate 24 -i "$TMP/brasas41.png" -loop 1 -framerate 24 -i "$TMP/brasas43.png" \
  -loop 1 -framerate 24 -i "$TMP/nevoa-v.png" -filter_complex "
    [0:v]zoompan=z='1.035+0.035*sin(2*PI*on/384)':x='iw/2-(iw/zoom/2)-40*sin(2*PI*on/384)':y='ih/2-(ih/zoom/2)':d=1:s=960x418:fps=24,
         eq=brightness='0.025*sin(2*PI*t/4)':eval=frame,format=gbrp[fundo];
    [3:v]format=gbrp,crop=960:418:'mod(t*60,960)':0[nev];
    [fundo][nev]blend=all_mode=screen:all_opacity=0.55[a];
    [1:v]format=gbrp,crop=960:418:0:'640-mod(t*40,640)'[b1];
    [a][b1]blend=all_mode=screen[b];
    [2:v]format=gbrp,crop=960:418:0:'480-mod(t*30,480)'[b2];
    [b][b2]blend=all_mode=screen:all_opacity=0.8,format=yuv420p[saida]" \
  -map '[saida]' -t 16 -r 24 -an -c:v libvpx-vp9 -b:v 330k -maxrate 420k -bufsize 800k -row-mt 1 \
  -deadline good -cpu-used 3 -threads 3 -g 96 "$DIST/video/fundo.webm"
