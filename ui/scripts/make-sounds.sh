#!/usr/bin/env bash
# Synthesises the notification clips (ADTS AAC-LC, 44.1 kHz, mono) into ui/src/sounds/clips.
# Run once by hand after changing a recipe; the clips are committed. Needs sox and ffmpeg.
set -euo pipefail

out="$(cd "$(dirname "$0")/../src/sounds/clips" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# note NAME WAVE FREQ SECONDS: one enveloped tone (quick attack, soft exponential tail).
note() {
  sox -n -r 44100 -c 1 "$work/$1.wav" synth "$4" "$2" "$3" fade q 0.005 "$4" "$(awk "BEGIN{print $4*0.8}")" vol 0.5
}

# clip ID WAVE FREQ:SECONDS...: notes played one after another, with a short room reverb so they
# sound less synthetic, then encoded.
clip() {
  local id="$1" wave="$2"; shift 2
  local parts=() index=0
  for spec in "$@"; do
    note "$id-$index" "$wave" "${spec%%:*}" "${spec##*:}"
    parts+=("$work/$id-$index.wav")
    index=$((index + 1))
  done
  sox "${parts[@]}" "$work/$id.wav" pad 0 0.25 reverb 25 50 40 gain -n -3
  ffmpeg -loglevel error -y -i "$work/$id.wav" -c:a aac -profile:a aac_low -b:a 40k -ar 44100 -ac 1 -f adts "$out/$id.aac"
}

# Alerts: bell-like two- and three-note chimes.
clip alert-01 sine 880:0.18 1320:0.35
clip alert-02 sine 660:0.15 990:0.15 1320:0.3
clip alert-03 sine 1046:0.25
clip alert-04 sine 784:0.2 784:0.2 1046:0.35
clip alert-05 triangle 988:0.15 740:0.3
clip alert-06 sine 523:0.15 659:0.15 784:0.15 1046:0.35
clip alert-07 triangle 1175:0.2 880:0.2 1175:0.35
clip alert-08 sine 698:0.3 1046:0.45
clip alert-09 sine 1397:0.2
clip alert-10 triangle 587:0.15 880:0.15 1175:0.4

# Bip-bops: short playful blips.
clip bip-bop-01 square 1200:0.06 800:0.08
clip bip-bop-02 square 800:0.06 1200:0.08
clip bip-bop-03 triangle 900:0.07 1350:0.07 900:0.1
clip bip-bop-04 square 600:0.05 900:0.05 1200:0.1
clip bip-bop-05 triangle 1500:0.08
clip bip-bop-06 square 1000:0.06 1000:0.06 1500:0.1
clip bip-bop-07 triangle 700:0.06 1050:0.09
clip bip-bop-08 square 1300:0.05 975:0.05 650:0.1
clip bip-bop-09 triangle 500:0.06 750:0.06 1000:0.06 1500:0.12
clip bip-bop-10 square 1100:0.09

# Staplebops: bouncy arpeggios, the default agent and permission sounds.
clip staplebops-01 triangle 659:0.09 880:0.16
clip staplebops-02 triangle 784:0.09 988:0.09 1175:0.14
clip staplebops-03 triangle 523:0.08 659:0.08 784:0.08 1046:0.2
clip staplebops-04 sine 880:0.08 1109:0.08 1319:0.08 1760:0.22
clip staplebops-05 triangle 988:0.12
clip staplebops-06 sine 587:0.1 740:0.1 880:0.1 740:0.1 1175:0.25
clip staplebops-07 triangle 698:0.08 880:0.08 1046:0.08 1397:0.25

# Nopes: descending, minor-ish motifs for errors.
clip nope-01 triangle 440:0.1 330:0.16
clip nope-02 sine 523:0.12 440:0.12 349:0.25
clip nope-03 triangle 392:0.1 311:0.18
clip nope-04 square 300:0.14
clip nope-05 sine 659:0.1 587:0.1 523:0.1 440:0.3
clip nope-06 triangle 349:0.12 262:0.16
clip nope-07 square 250:0.08 220:0.12
clip nope-08 sine 494:0.15 415:0.15 330:0.35
clip nope-09 triangle 370:0.16
clip nope-10 square 330:0.07 247:0.12
clip nope-11 sine 587:0.12 554:0.12 466:0.12 392:0.35
clip nope-12 triangle 440:0.12 415:0.12 349:0.3

# Yups: short ascending major motifs.
clip yup-01 sine 523:0.1 784:0.2
clip yup-02 triangle 659:0.12
clip yup-03 sine 587:0.1 740:0.1 880:0.25
clip yup-04 triangle 440:0.08 554:0.08 659:0.08 880:0.25
clip yup-05 sine 784:0.1 1175:0.25
clip yup-06 triangle 988:0.1
