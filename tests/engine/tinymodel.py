#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF whose replies are fixed, for tests against the real engine.

Usage: tinymodel.py GGUF_PY_DIR OUTPUT.gguf

The weights are set by hand, not trained. Each marker token in the prompt switches one attention
head on (a head attends only to its marker and reads a 1 from it), and the reply is a fixed chain of
tokens chosen from those switches at the last prompt token (the newline after the assistant
header); after that every token predicts the next one of its chain, and the last one the end of
the turn:

  no marker                       -> GREETING
  <tools> (tools offered)         -> a call of currentDate, in the template's tool-call format
  <tool_response> (a tool result) -> AFTER_TOOL
  the JSON schema text            -> ANSWER_JSON (a StructuredAnswer); with tools offered and no
                                     tool result yet, the tool call comes first
  "Write at length"               -> LONG_PIECE, again and again until the context is full

The vocabulary is byte-level BPE (every byte is a token), so any text tokenizes and the generation
prompt comes back token by token; the markers and the chat and tool tags are single tokens.
"""

import sys

import numpy as np

GREETING = ["Hello", "!", " I am", " a tiny", " test model", "."]
AFTER_TOOL = ["The tool", " has", " answered", "."]
TOOL_CALL = ["<tool_call>", '\n{"name": "currentDate", "arguments": {"question": "What day is it?"}}\n', "</tool_call>"]
ANSWER_JSON = [
    '{"title": "Tiny answer", "summary": "A fixed answer from the tiny model.", '
    '"keyPoints": ["It is fixed"], "nextSteps": ["Ask again"]}'
]
LONG_PIECE = " and on"

CONTROL = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
# Parsed as single tokens wherever they appear; the first four are the markers.
MARKERS = ["<tools>", "<tool_response>", "follows this JSON schema", "Write at length"]
USER_DEFINED = MARKERS + ["</tools>", "</tool_response>", "<tool_call>", "</tool_call>"]

TEMPLATE = """{%- if tools %}<|im_start|>system
{% if messages[0].role == 'system' %}{{ messages[0].content }}

{% endif %}# Tools

You may call one or more functions to assist with the user query.

You are provided with function signatures within <tools></tools> XML tags:
<tools>{% for tool in tools %}
{{ tool | tojson }}{% endfor %}
</tools>

For each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags:
<tool_call>
{"name": <function-name>, "arguments": <args-json-object>}
</tool_call><|im_end|>
{% elif messages[0].role == 'system' %}<|im_start|>system
{{ messages[0].content }}<|im_end|>
{% endif %}
{%- for message in messages %}
{%- if message.role == "user" or (message.role == "system" and not loop.first) or (message.role == "assistant" and not message.tool_calls) %}<|im_start|>{{ message.role }}
{{ message.content }}<|im_end|>
{% elif message.role == "assistant" %}<|im_start|>assistant
{% if message.content %}{{ message.content }}{% endif %}
{%- for tool_call in message.tool_calls %}
{%- if tool_call.function is defined %}{% set tool_call = tool_call.function %}{% endif %}
<tool_call>
{"name": "{{ tool_call.name }}", "arguments": {{ tool_call.arguments | tojson }}}
</tool_call>
{%- endfor %}<|im_end|>
{% elif message.role == "tool" %}
{%- if loop.index0 == 0 or messages[loop.index0 - 1].role != "tool" %}<|im_start|>user{% endif %}
<tool_response>
{{ message.content }}
</tool_response>
{%- if loop.last or messages[loop.index0 + 1].role != "tool" %}<|im_end|>
{% endif %}
{%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}<|im_start|>assistant
{% endif %}"""

N_EMBD = 64
N_HEAD = 4
HEAD_DIM = N_EMBD // N_HEAD
CONST = N_EMBD - 1  # a dimension that is 1 in every token
MARKER_DIM = 40  # MARKER_DIM + i: token is marker i
FEATURE_DIM = 44  # FEATURE_DIM + i: marker i is somewhere in the context (written by head i)


def byte_encoder():
    """GPT-2's mapping of bytes to printable characters, as byte-level BPE vocabularies spell them."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


def main():
    sys.path.insert(0, sys.argv[1])
    import gguf

    enc = byte_encoder()

    def spell(text):
        return "".join(enc[b] for b in text.encode("utf-8"))

    tokens, types = [], []
    for b in range(256):
        tokens.append(enc[b])
        types.append(gguf.TokenType.NORMAL)
    index = {}

    def add(text, kind, spelled=True):
        piece = spell(text) if spelled else text
        if piece in tokens:
            index[text] = tokens.index(piece)
            return
        index[text] = len(tokens)
        tokens.append(piece)
        types.append(kind)

    for t in CONTROL:
        add(t, gguf.TokenType.CONTROL, spelled=False)
    for t in USER_DEFINED:
        add(t, gguf.TokenType.USER_DEFINED, spelled=False)
    for t in GREETING + AFTER_TOOL + ANSWER_JSON + [LONG_PIECE, TOOL_CALL[1]]:
        add(t, gguf.TokenType.NORMAL)
    # A few merges, which a byte-level BPE vocabulary must have; the chain tokens need none.
    merges = [spell(" ") + " " + spell("t"), spell("e") + " " + spell("r")]
    for m in merges:
        add(m.replace(" ", ""), gguf.TokenType.NORMAL, spelled=False)
    newline = enc[ord("\n")]
    index["\n"] = tokens.index(newline)
    n_vocab = len(tokens)
    im_end = index["<|im_end|>"]

    # Token identities: every token that starts or continues a reply gets a dimension of its own,
    # so that predicting the next token of a chain never disturbs another one.
    slot_tokens = ["\n"] + GREETING + AFTER_TOOL + TOOL_CALL + ANSWER_JSON + [LONG_PIECE]
    assert len(slot_tokens) <= MARKER_DIM
    slot = {t: i for i, t in enumerate(slot_tokens)}

    embd = np.zeros((n_vocab, N_EMBD), dtype=np.float32)
    embd[:, CONST] = 1.0
    for t, s in slot.items():
        embd[index[t], s] = 1.0
    for i, m in enumerate(MARKERS):
        embd[index[m], MARKER_DIM + i] = 1.0

    # Attention: head i's query is constant, its key is large only on marker i, its value is the
    # marker's 1, written to FEATURE_DIM + i. Without the marker the head averages zeros. The
    # query and key use the last rotary pair of the head, which the huge rope base keeps still.
    norm_scale = np.sqrt(N_EMBD / 2.0)  # a token with one identity dimension and CONST, after RMS norm
    wq = np.zeros((N_EMBD, N_EMBD), dtype=np.float32)
    wk = np.zeros((N_EMBD, N_EMBD), dtype=np.float32)
    wv = np.zeros((N_EMBD, N_EMBD), dtype=np.float32)
    wo = np.zeros((N_EMBD, N_EMBD), dtype=np.float32)
    for i in range(len(MARKERS)):
        qk = i * HEAD_DIM + HEAD_DIM - 2
        wq[qk, CONST] = 2.0
        wk[qk, MARKER_DIM + i] = 2.0
        wv[i * HEAD_DIM, MARKER_DIM + i] = 1.0
        wo[FEATURE_DIM + i, i * HEAD_DIM] = 1.0 / norm_scale

    # Output: a chain token predicts its successor; the newline predicts a first token from the
    # features (t: tools offered, r: a tool result, s: the schema text, l: write at length).
    alpha, alpha_newline, k = 60.0, 20.0, 10.0
    out = np.zeros((n_vocab, N_EMBD), dtype=np.float32)
    chains = [GREETING, AFTER_TOOL, TOOL_CALL, ANSWER_JSON]
    for chain in chains:
        for a, b in zip(chain, chain[1:]):
            out[index[b], slot[a]] += alpha
        out[im_end, slot[chain[-1]]] += alpha
    out[index[LONG_PIECE], slot[LONG_PIECE]] += alpha
    t, r, s, l = (FEATURE_DIM + i for i in range(4))
    first = {
        GREETING[0]: {CONST: 0.5},
        TOOL_CALL[0]: {t: 2.0, r: -2.0},
        AFTER_TOOL[0]: {r: 1.5, s: -3.0},
        ANSWER_JSON[0]: {s: 1.5, r: 1.0},
        LONG_PIECE: {l: 3.0},
    }
    for tok, weights in first.items():
        out[index[tok], slot["\n"]] += alpha_newline
        for dim, w in weights.items():
            out[index[tok], dim] += w * k

    w = gguf.GGUFWriter(sys.argv[2], "llama")
    w.add_name("vellicor-tiny-test-model")
    w.add_context_length(4096)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(1)
    w.add_feed_forward_length(N_EMBD)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD)
    w.add_rope_dimension_count(HEAD_DIM)
    w.add_rope_freq_base(1e12)
    w.add_layer_norm_rms_eps(1e-6)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    w.add_tokenizer_model("gpt2")
    w.add_tokenizer_pre("default")
    w.add_token_list(tokens)
    w.add_token_types(types)
    w.add_token_merges(merges)
    w.add_bos_token_id(index["<|endoftext|>"])
    w.add_eos_token_id(im_end)
    w.add_pad_token_id(index["<|endoftext|>"])
    w.add_add_bos_token(False)
    w.add_chat_template(TEMPLATE)

    ones = np.ones(N_EMBD, dtype=np.float32)
    zeros_ff = np.zeros((N_EMBD, N_EMBD), dtype=np.float32)
    w.add_tensor("token_embd.weight", embd)
    w.add_tensor("blk.0.attn_norm.weight", ones)
    w.add_tensor("blk.0.attn_q.weight", wq)
    w.add_tensor("blk.0.attn_k.weight", wk)
    w.add_tensor("blk.0.attn_v.weight", wv)
    w.add_tensor("blk.0.attn_output.weight", wo)
    w.add_tensor("blk.0.ffn_norm.weight", ones)
    w.add_tensor("blk.0.ffn_gate.weight", zeros_ff)
    w.add_tensor("blk.0.ffn_up.weight", zeros_ff)
    w.add_tensor("blk.0.ffn_down.weight", zeros_ff)
    w.add_tensor("output_norm.weight", ones)
    w.add_tensor("output.weight", out)

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


if __name__ == "__main__":
    main()
